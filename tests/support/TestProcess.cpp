/*
 * Starts a helper program with its standard output on a pipe, reads that output line by line under
 * a deadline, and kills and reaps the program when the object goes. The constructor spawns the
 * program with the pipe's write end as its standard output and keeps only the read end; readLine
 * keeps bytes past the last full line in buffered_ for the next call; the destructor calls stop
 * before closing the read end.
 */
#include "support/TestProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace kvtest {

TestProcess::TestProcess(const std::vector<std::string>& argv) {
  int pipeEnds[2];
  // Both ends are close-on-exec, so the child keeps only the copy made onto its standard output;
  // when the pipe cannot be made, pid_ and output_ stay -1 and readLine returns nullopt.
  if (pipe2(pipeEnds, O_CLOEXEC) != 0)
    return;
  std::vector<char*> arguments;
  for (const std::string& argument : argv)
    arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  pid_t pid = -1;
  if (posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environ) == 0)
    pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  // Closing this process's write end lets read see end of file once the program ends, also when
  // the spawn failed; otherwise readLine would wait out its whole limit.
  close(pipeEnds[1]);
  output_ = pipeEnds[0];
}

TestProcess::~TestProcess() {
  stop();
  if (output_ >= 0)
    close(output_);
}

std::optional<std::string> TestProcess::readLine(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    // Recomputed on each pass, so retries after EINTR never extend the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (output_ < 0 || left.count() <= 0)
      return std::nullopt;
    pollfd entry{output_, POLLIN, 0};
    const int ready = poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      return std::nullopt;
    char chunk[512];
    const ssize_t count = read(output_, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      return std::nullopt;
    buffered_.append(chunk, static_cast<std::size_t>(count));
  }
}

void TestProcess::stop() {
  if (pid_ <= 0)
    return;
  kill(pid_, SIGKILL);
  // Retried on EINTR so that the killed child is always reaped.
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace kvtest
