/*
 * Starts an Xvfb child with posix_spawnp, reads the display number it picks from a pipe handed to
 * it as fd 3, then sets DISPLAY to ":N" through a ScopedEnv. Any failure leaves display empty and
 * error set, and a child already spawned is killed. kill() serves the destructor and tests alike.
 */
#include "support/XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace kvtest {

XvfbServer::XvfbServer(const std::string& screen) {
  int fds[2];
  // With O_CLOEXEC neither pipe end reaches the child except through the dup2 to fd 3, whose copy
  // drops that flag.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = std::string("Could not make a pipe: ") + std::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The server writes its display number to fd 3; its chatter goes nowhere.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp",
                                   "-noreset"};
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's write end lets read see end of file if Xvfb exits without reporting.
  close(fds[1]);
  if (spawned != 0) {
    pid_ = -1;
    close(fds[0]);
    error_ = std::string("Could not start Xvfb: ") + std::strerror(spawned);
    return;
  }

  std::string number;
  char c = 0;
  pollfd descriptor{fds[0], POLLIN, 0};
  // Reads one byte at a time up to the newline; each poll waits up to 20 s, so a silent server
  // ends the loop with whatever arrived.
  while (poll(&descriptor, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
    number.push_back(c);
  close(fds[0]);
  if (number.empty()) {
    error_ = "Xvfb did not report a display";
    kill();
    return;
  }
  display_ = ":" + number;
  environment_ = std::make_unique<ScopedEnv>("DISPLAY", display_);
}

XvfbServer::~XvfbServer() {
  kill();
}

void XvfbServer::kill() {
  if (pid_ <= 0)
    return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Resetting pid_ makes a second call, such as the destructor's after a test's kill(), do
  // nothing.
  pid_ = -1;
}

}  // namespace kvtest
