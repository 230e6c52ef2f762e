/*
 * Builds a three-line text naming the operating system with its kernel, the device, and the CPU,
 * reading each from files under a chosen root. Tests can point the root at a fake tree, while
 * systemDescription reads "/". A missing or unreadable file gives an empty piece rather than an
 * error. An empty OS name falls back to "Linux", an empty kernel release drops the kernel part,
 * and the device and CPU may be left blank.
 */
#include <fstream>

#include "platform/Platform.h"
#include "platform/SystemDescription.h"

namespace kvinstaller::platform {
namespace {

// The C locale's whitespace; bytes from 0x80 up (UTF-8) never count.
bool isWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Trims the end first, so an all-whitespace text leaves end at 0 and the front loop never runs;
// the result is then "".
std::string trimmed(const std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && isWhitespace(text[end - 1]))
    --end;
  std::size_t begin = 0;
  while (begin < end && isWhitespace(text[begin]))
    ++begin;
  return text.substr(begin, end - begin);
}

// The value of the first line of `file` whose key is `key`, split at the first `separator`;
// enclosing double quotes are removed. Reading stops at that line.
std::string readKeyedValue(const std::filesystem::path& file, const std::string& key, char separator) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t split = line.find(separator);
    // The key is trimmed before comparing, so "model name\t: X" matches "model name". Lines
    // without the separator are skipped.
    if (split == std::string::npos || trimmed(line.substr(0, split)) != key)
      continue;
    std::string value = trimmed(line.substr(split + 1));
    // Only a matching pair is removed: "\"A B\"" becomes "A B", while a lone quote stays as it is.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

std::string readFirstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  // For a missing file getline fails and line stays empty, so the result is "".
  std::getline(in, line);
  return trimmed(line);
}

}  // namespace

std::string systemDescriptionUnder(const std::filesystem::path& root) {
  std::string os = readKeyedValue(root / "etc/os-release", "PRETTY_NAME", '=');
  if (os.empty())
    os = "Linux";
  const std::string kernel = readFirstLine(root / "proc/sys/kernel/osrelease");
  if (!kernel.empty())
    os += " (kernel " + kernel + ")";

  std::string device = readFirstLine(root / "sys/class/dmi/id/sys_vendor");
  const std::string product = readFirstLine(root / "sys/class/dmi/id/product_name");
  // A space goes in only when both vendor and product are present. Vendor "V" and product "P" give
  // "V P"; with only "P" the result is "P".
  if (!product.empty()) {
    if (!device.empty())
      device += ' ';
    device += product;
  }

  const std::string cpu = readKeyedValue(root / "proc/cpuinfo", "model name", ':');
  // The three labels always appear, even when their values are blank.
  return "Operating System: " + os + "\nDevice: " + device + "\nCPU: " + cpu + "\n";
}

std::string systemDescription() {
  return systemDescriptionUnder("/");
}

}  // namespace kvinstaller::platform
