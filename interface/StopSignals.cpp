#include "interface/StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace kvinstaller {
namespace {

// The handler's only way to the loop; a signal handler can reach nothing else.
volatile sig_atomic_t gWriteEnd = -1;

void onStopSignal(int) {
  const int saved = errno;
  const int fd = gWriteEnd;
  if (fd >= 0) {
    const char byte = 1;
    (void)!::write(fd, &byte, 1);  // a full pipe already says it
  }
  errno = saved;
}

}  // namespace

StopSignals::StopSignals() {
  // Non-blocking, so that the handler never waits; close-on-exec, so that no tool inherits it.
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
    return;
  readEnd = platform::UniqueFd(ends[0]);
  writeEnd = platform::UniqueFd(ends[1]);
  gWriteEnd = writeEnd.get();

  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART: the install worker's reads and waits go on as if nothing had come.
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // A signal the starter chose to ignore (nohup, a background job) stays ignored.
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
        current.sa_handler == SIG_IGN)
      continue;
    sigaction(signal, &action, nullptr);
  }
}

// The handler lets go of the pipe before its ends are closed.
StopSignals::~StopSignals() { gWriteEnd = -1; }

}  // namespace kvinstaller
