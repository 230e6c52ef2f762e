#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "platform/ChildProcesses.h"
#include "platform/FileBytes.h"
#include "platform/Platform.h"
#include "platform/UniqueFd.h"

namespace kvinstaller::platform {
namespace {

// Spawn file actions and attributes, destroyed on every way out.
template <typename Setting, int (*initialise)(Setting*), int (*destroy)(Setting*)>
class SpawnSetting {
 public:
  SpawnSetting() { initError_ = initialise(&setting_); }
  ~SpawnSetting() {
    if (initError_ == 0)
      destroy(&setting_);
  }
  SpawnSetting(const SpawnSetting&) = delete;
  SpawnSetting& operator=(const SpawnSetting&) = delete;

  int initError() const { return initError_; }
  Setting* get() { return &setting_; }

 private:
  Setting setting_{};
  int initError_ = 0;
};
using SpawnFileActions =
    SpawnSetting<posix_spawn_file_actions_t, posix_spawn_file_actions_init, posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnSetting<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

// Where a program started with descriptors handed on finds the first; the others follow.
constexpr int kFirstHandedDescriptor = 3;

// How a program started by runTool ended.
struct ToolEnd {
  enum class How { Exited, NotStarted, Signalled, NotAwaited };
  How how = How::NotStarted;
  int value = 0;  // the exit status, the signal, or the error number
};

ToolEnd notStarted(int error) {
  return {ToolEnd::How::NotStarted, error};
}

// Starts argv[0] (no PATH search) with its standard output and standard error captured into
// `output`, after whatever `output` already holds. The descriptors in `handOn` reach the program
// (and no other) as kFirstHandedDescriptor and on, in order; a -1 among them is passed over.
// Blocks until the program has closed its output and ended.
ToolEnd runTool(const std::vector<std::string>& argv, std::string& output, const std::vector<int>& handOn) {
  // O_CLOEXEC: a browser started during an install must not inherit the script's pipe and keep
  // it open after the script has ended. dup2 onto 1 and 2 clears the flag in the child.
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0)
    return notStarted(errno);
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);

  // Close-on-exec copies above the handed numbers: the file actions that set up descriptors 1, 2
  // and 3 on in the child can then never overwrite one first, and the dup2 clears close-on-exec
  // in the child alone, so the descriptors stay out of every other program the installer starts.
  const int firstFree = kFirstHandedDescriptor + static_cast<int>(handOn.size());
  std::vector<UniqueFd> handed;
  for (int fd : handOn) {
    if (fd < 0)
      continue;
    handed.emplace_back(fcntl(fd, F_DUPFD_CLOEXEC, firstFree));
    if (!handed.back().valid())
      return notStarted(errno);
  }

  std::vector<std::string> arguments = argv;
  std::vector<char*> pointers;
  pointers.reserve(arguments.size() + 1);
  for (std::string& argument : arguments)
    pointers.push_back(argument.data());
  pointers.push_back(nullptr);

  stopIgnoringChildren();

  pid_t child = -1;
  int spawnError = 0;
  {
    SpawnFileActions actions;
    SpawnAttributes attributes;
    spawnError = actions.initError() != 0 ? actions.initError() : attributes.initError();
    if (spawnError == 0)
      spawnError = posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDOUT_FILENO);
    if (spawnError == 0)
      spawnError = posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDERR_FILENO);
    for (std::size_t i = 0; spawnError == 0 && i < handed.size(); ++i)
      spawnError = posix_spawn_file_actions_adddup2(actions.get(), handed[i].get(),
                                                    kFirstHandedDescriptor + static_cast<int>(i));
    // A group of its own: Ctrl+C in the terminal stops the installer, which waits for the job,
    // and must not cut the script short half-way through a move.
    if (spawnError == 0)
      spawnError = posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    if (spawnError == 0)
      spawnError = posix_spawnattr_setpgroup(attributes.get(), 0);
    // The installer ignores SIGPIPE; the script's tools expect the default (`yes | head`).
    sigset_t standard;
    sigemptyset(&standard);
    sigaddset(&standard, SIGPIPE);
    if (spawnError == 0)
      spawnError = posix_spawnattr_setsigdefault(attributes.get(), &standard);
    if (spawnError == 0)
      spawnError = posix_spawn(&child, pointers[0], actions.get(), attributes.get(), pointers.data(), environ);
  }
  // The parent's write end must go, or reading would never see the end of the output.
  writeEnd.reset();
  handed.clear();
  if (spawnError != 0)
    return notStarted(spawnError);

  readAll(readEnd.get(), output);  // a read error ends the output; the exit status still counts
  readEnd.reset();

  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0)
    return {ToolEnd::How::NotAwaited, errno};
  if (WIFSIGNALED(status))
    return {ToolEnd::How::Signalled, WTERMSIG(status)};
  return {ToolEnd::How::Exited, WEXITSTATUS(status)};
}

// "9 (SIGKILL)", or the number alone where the system has no name for it.
std::string signalName(int signal) {
  std::string text = std::to_string(signal);
  if (const char* name = sigabbrev_np(signal))
    text += std::string(" (SIG") + name + ")";
  return text;
}

}  // namespace

void stopIgnoringChildren() {
  struct sigaction current {};
  if (sigaction(SIGCHLD, nullptr, &current) != 0)
    return;
  if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(SIGCHLD, &standard, nullptr);
  }
}

bool runShellScript(const std::filesystem::path& script, const std::vector<std::string>& arguments,
                    std::string& output, std::string& error, const std::function<void()>& onStart,
                    const std::vector<int>& heldLocks) {
  if (onStart)
    onStart();
  constexpr const char* kShell = "/bin/sh";
  std::vector<std::string> argv = {kShell, script.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const ToolEnd end = runTool(argv, output, heldLocks);
  switch (end.how) {
    case ToolEnd::How::Exited:
      return true;
    case ToolEnd::How::NotStarted:
      error = std::string("Could not start ") + kShell + ": " + std::system_category().message(end.value) + ".";
      break;
    case ToolEnd::How::Signalled:
      error = "The install script stopped: killed by signal " + signalName(end.value) + ".";
      break;
    case ToolEnd::How::NotAwaited:
      error = "Could not wait for the install script: " + std::system_category().message(end.value) + ".";
      break;
  }
  return false;
}

}  // namespace kvinstaller::platform
