/*
 * Runs the Python fake portal with a log file in a temporary folder. The constructor waits for the
 * fake's "ready" line. calls() later parses that log into Call records for one method. hex()
 * encodes texts the way the fake logs them, so tests can compare fields.
 */
#include "support/FakePortal.h"

#include <sstream>

namespace kvtest {

FakePortal::FakePortal(const std::vector<std::string>& arguments) {
  // Debian's interpreter, which has the D-Bus and GLib bindings, whatever else is first on PATH.
  std::vector<std::string> argv = {"/usr/bin/python3", "-u", std::string(KV_SOURCE_DIR) + "/tests/support/fake_portal.py",
                                   "--log", (folder_ / "calls.log").string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  process_.emplace(argv);
  // Ready only when the first line the script prints, within 30 s, is exactly "ready".
  ready_ = process_->started() && process_->readLine(std::chrono::seconds(30)) == "ready";
}

std::vector<FakePortal::Call> FakePortal::calls(std::string_view method) const {
  std::vector<Call> found;
  std::istringstream log(readFile(folder_ / "calls.log"));
  std::string line;
  // Each log line is a method name followed by key=value words. "OpenFile title=6869" gives method
  // "OpenFile" and fields {title: "6869"}.
  while (std::getline(log, line)) {
    std::istringstream words(line);
    Call call;
    words >> call.method;
    if (call.method != method)
      continue;
    std::string word;
    while (words >> word) {
      const std::size_t equals = word.find('=');
      // A word without '=' becomes a key with an empty value, because substr(0, npos) takes the
      // whole word.
      call.fields[word.substr(0, equals)] = equals == std::string::npos ? "" : word.substr(equals + 1);
    }
    found.push_back(std::move(call));
  }
  return found;
}

// Two digits per byte, high half first: "A" (0x41) gives "41".
std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

}  // namespace kvtest
