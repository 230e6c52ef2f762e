#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"

namespace kvinstaller::platform {
namespace {

constexpr const char* kOpener = "xdg-open";

// The places where execlp would look for the opener, in its order, found before forking: after
// fork only async-signal-safe calls may run, and the PATH search allocates.
std::vector<std::string> openerCandidates() {
  const char* searchPath = getenv("PATH");
  std::string_view folders = searchPath != nullptr ? searchPath : "/bin:/usr/bin";
  std::vector<std::string> candidates;
  for (;;) {
    const std::size_t colon = folders.find(':');
    std::string_view folder = folders.substr(0, colon);
    // An empty entry means the current folder, as for execlp.
    candidates.push_back(folder.empty() ? std::string(kOpener) : std::string(folder) + "/" + kOpener);
    if (colon == std::string_view::npos)
      break;
    folders.remove_prefix(colon + 1);
  }
  return candidates;
}

// Closes every descriptor above stderr; async-signal-safe.
void closeInheritedDescriptors(long openMax) {
  if (close_range(3, ~0U, 0) == 0)
    return;
  for (long fd = 3; fd < openMax; ++fd)
    close(static_cast<int>(fd));
}

}  // namespace

void openUrl(const std::string& url) {
  const std::vector<std::string> candidates = openerCandidates();
  std::vector<const char*> programs;
  programs.reserve(candidates.size());
  for (const std::string& candidate : candidates)
    programs.push_back(candidate.c_str());
  // The address is one argument and never passes through a shell.
  char* const argv[] = {const_cast<char*>(kOpener), const_cast<char*>(url.c_str()), nullptr};
  const long openMax = sysconf(_SC_OPEN_MAX);

  const pid_t child = fork();
  if (child < 0)
    return;
  if (child == 0) {
    // A session of its own detaches the opener from the installer's terminal; the intermediate
    // child ends at once so that the opener is adopted by init and never becomes our zombie.
    setsid();
    if (fork() == 0) {
      // The opener must not hold the installer's files or pipes (an install script's output pipe
      // would never see its end while a browser lives).
      closeInheritedDescriptors(openMax);
      // The installer ignores SIGPIPE; an ignored signal would stay ignored across exec.
      struct sigaction standard {};
      standard.sa_handler = SIG_DFL;
      sigaction(SIGPIPE, &standard, nullptr);
      for (const char* program : programs)
        execv(program, argv);
      _exit(127);
    }
    _exit(0);
  }
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace kvinstaller::platform
