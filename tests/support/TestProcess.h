#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kvtest {

// A helper program started by a test, with its standard output on a pipe. It is killed and
// waited for when the object goes, so no test leaves a process behind.
class TestProcess {
 public:
  // Starts `argv[0]` (looked up on PATH) with `argv`, inheriting the environment. Check started().
  explicit TestProcess(const std::vector<std::string>& argv);
  ~TestProcess();
  TestProcess(const TestProcess&) = delete;
  TestProcess& operator=(const TestProcess&) = delete;

  bool started() const { return pid_ > 0; }

  // The next line the program writes, without its line feed; nullopt when it closes its output
  // or `limit` passes first (a guard against hanging, not a measure of speed).
  std::optional<std::string> readLine(std::chrono::milliseconds limit);

  // Kills the program now and waits for it; harmless when it has already been stopped.
  void stop();

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string buffered_;
};

}  // namespace kvtest
