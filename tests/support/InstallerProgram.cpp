/*
 * Starts the built installer with posix_spawn, in its own process group and with an edited
 * environment. Its output can be sent to a file or to a caller's descriptor. The group is
 * signalled and the child reaped on destruction, unless waitForExit already reaped it. Polling
 * helpers wait on conditions and on the installer's window through xdotool. The fixture gives each
 * test fresh home and tmp folders under one temporary root.
 */
#include "support/InstallerProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <vector>

namespace kvtest {

using namespace std::chrono_literals;

InstallerProcess::InstallerProcess(const std::map<std::string, std::optional<std::string>>& changes,
                                   const std::filesystem::path& errors) {
  // -1 means no output descriptor is given.
  start(changes, errors, -1);
}

InstallerProcess::InstallerProcess(const std::map<std::string, std::optional<std::string>>& changes, int output) {
  start(changes, {}, output);
}

void InstallerProcess::start(const std::map<std::string, std::optional<std::string>>& changes,
                             const std::filesystem::path& errors, int output) {
  // envp points into `variables`, so both must live until posix_spawn has returned.
  std::vector<std::string> variables = environmentWith(changes);
  std::vector<char*> envp;
  for (std::string& variable : variables)
    envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string path = program().string();
  char* argv[] = {path.data(), nullptr};
  // A process group of its own, as a shell gives a program it starts: a signal to the group then
  // reaches everything the program starts in it, and never the test.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's pid its group id, which is why the destructor and sendSignalToGroup
  // signal -pid_.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child opens and truncates the file itself; the test process never holds it.
  if (!errors.empty())
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (output >= 0) {
    // Each dup2 is made in the child only, so `output` stays open in the caller and remains the
    // caller's to close.
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO);
  }
  // On failure pid_ is -1, so started() is false and the destructor signals nothing.
  if (posix_spawn(&pid_, path.c_str(), &actions, &attributes, argv, envp.data()) != 0)
    pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
}

InstallerProcess::~InstallerProcess() {
  if (pid_ > 0) {
    // Kills the whole group, then reaps the installer itself so no zombie remains.
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::filesystem::path InstallerProcess::program() {
  return std::filesystem::path(KV_BINARY_DIR) / "cindervale-installer";
}

void InstallerProcess::sendSignal(int number) const {
  if (pid_ > 0)
    kill(pid_, number);
}

void InstallerProcess::sendSignalToGroup(int number) const {
  if (pid_ > 0)
    kill(-pid_, number);
}

std::optional<int> InstallerProcess::waitForExit(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Once reaped the pid may be reused, so pid_ is cleared to keep later signals and the
      // destructor off it.
      pid_ = -1;
      if (WIFEXITED(status))
        return WEXITSTATUS(status);
      // An end by signal gives nullopt, the same as a timeout.
      return std::nullopt;
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

std::string commandOutput(const std::string& command) {
  std::string output;
  // When popen fails, the result is "".
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
      output += buffer;
    pclose(pipe);
  }
  return output;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // `done` is tested before the deadline, so a condition already true succeeds even when `limit`
  // is zero.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::string waitForInstallerWindow() {
  std::string id;
  waitUntil(
      [&] {
        id = commandOutput("xdotool search --onlyvisible --name '^Cindervale Installer$' 2>/dev/null");
        return !id.empty();
      },
      60s);
  // xdotool prints one id per line; only the first is kept, and "" stays "".
  return id.substr(0, id.find('\n'));
}

InstallerProgramFixture::InstallerProgramFixture()
    : home_((std::filesystem::create_directories(root_ / "home"), root_ / "home")),
      tmp_((std::filesystem::create_directories(root_ / "tmp"), root_ / "tmp")) {}

void InstallerProgramFixture::SetUp() {
  ASSERT_TRUE(std::filesystem::is_regular_file(InstallerProcess::program()))
      << InstallerProcess::program() << " was not built";
}

std::filesystem::path InstallerProgramFixture::presetFolder() const {
  return home_ / "Music" / "Kelvane" / "Cindervale" / "Presets";
}

}  // namespace kvtest
