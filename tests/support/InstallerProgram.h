#pragma once

// The real installer program as a child process, for the tests that run it end to end.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "support/TestSupport.h"

namespace kvtest {

// The installer with the test's environment plus `changes` (nullopt unsets). Killed and reaped
// when the object goes, unless it has ended.
class InstallerProcess {
 public:
  // Its error output goes to the file `errors` when one is given.
  explicit InstallerProcess(const std::map<std::string, std::optional<std::string>>& changes,
                            const std::filesystem::path& errors = {});
  // Its standard output and error go to the descriptor `output` (a pipe, say), which stays the
  // caller's.
  InstallerProcess(const std::map<std::string, std::optional<std::string>>& changes, int output);
  ~InstallerProcess();
  InstallerProcess(const InstallerProcess&) = delete;
  InstallerProcess& operator=(const InstallerProcess&) = delete;

  static std::filesystem::path program();

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void sendSignal(int number) const;
  // To the program and everything in its process group, as Ctrl+C in a terminal does.
  void sendSignalToGroup(int number) const;
  // The exit status, or nullopt when it has not ended within `limit` (a guard against hanging)
  // or ended by a signal.
  std::optional<int> waitForExit(std::chrono::seconds limit);

 private:
  void start(const std::map<std::string, std::optional<std::string>>& changes, const std::filesystem::path& errors,
             int output);

  pid_t pid_ = -1;
};

// What `command` prints on its standard output, run by the shell.
std::string commandOutput(const std::string& command);

// Polls `done` every 50 ms; false when `limit` passes first.
bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit);

// The id of the installer's visible window on $DISPLAY, once it shows; "" when none appeared
// in time.
std::string waitForInstallerWindow();

// A fresh HOME and TMPDIR for one run of the program.
class InstallerProgramFixture : public ::testing::Test {
 protected:
  InstallerProgramFixture();

  void SetUp() override;

  std::filesystem::path presetFolder() const;

  TempDir root_;
  std::filesystem::path home_;
  std::filesystem::path tmp_;
};

}  // namespace kvtest
