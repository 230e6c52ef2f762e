/*
 * Tests openUrl against a recording xdg-open script put first on PATH. For each address, the test
 * calls openUrl and checks four things from what the script wrote: no child is left for the test
 * to reap, the address arrived unchanged as the only argument, it ran in a session other than the
 * test's, and it inherited neither an open file nor a pipe lacking close-on-exec. Shell
 * metacharacters in one address would create the file "pwned" if any shell read them. A second
 * test checks that openUrl returns and leaves no child when PATH holds no opener.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/Platform.h"
#include "support/TestSupport.h"

namespace {

// A stand-in "xdg-open" that records its arguments, its session and the targets of its open
// descriptors, then marks its record complete.
void writeStubOpener(const std::filesystem::path& folder, const std::filesystem::path& record) {
  const std::filesystem::path opener = folder / "xdg-open";
  // The script writes into "record.tmp" and renames it to the record only at the end, so
  // awaitRecord sees the record only once all four files are written.
  kvtest::writeFile(opener,
                    "#!/bin/sh\n"
                    "record='" + record.string() + "'\n"
                    "mkdir -p \"$record.tmp\"\n"
                    "printf '%s' \"$1\" > \"$record.tmp/argument\"\n"
                    "echo \"$#\" > \"$record.tmp/count\"\n"
                    "cut -d' ' -f6 /proc/$$/stat > \"$record.tmp/session\"\n"
                    "for fd in /proc/$$/fd/*; do readlink \"$fd\"; done > \"$record.tmp/descriptors\"\n"
                    "mv \"$record.tmp\" \"$record\"\n");
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
}

// The opener runs detached; wait for its record (bounded, so a broken opener cannot hang the test).
bool awaitRecord(const std::filesystem::path& record) {
  // 3000 polls of 10 ms bound the wait at 30 seconds.
  for (int i = 0; i < 3000; ++i) {
    if (std::filesystem::exists(record))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// True when the test process has no child left, finished or not.
bool noChildLeft() {
  // waitpid with WNOHANG returns 0 for a running child and the pid for an unreaped finished one;
  // only -1 with ECHILD means no child at all, so openUrl must have reaped whatever it started
  // before returning.
  return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

TEST(OpenUrl, HandsTheAddressOverByteForByteInASessionOfItsOwn) {
  kvtest::TempDir folder;
  const std::filesystem::path pwned = folder / "pwned";
  // The second address carries quotes, $(), backticks, a semicolon, spaces and non-ASCII bytes.
  // Any of these would change the argument, or create "pwned", if they passed through a shell.
  const std::string addresses[] = {
      "mailto:support@example.com?subject=Cindervale%20support&body=Line%0ASecond%20line",
      "https://example.com/it's/$(touch " + pwned.string() + ")/`touch " + pwned.string() + "`;touch " +
          pwned.string() + " \"q\" ü",
  };

  // Descriptors the opener must not inherit: a file and a pipe opened without close-on-exec.
  const std::filesystem::path marker = folder / "marker";
  kvtest::writeFile(marker, "");
  // Opened without O_CLOEXEC, like the pipe below, so only openUrl's own handling keeps these
  // descriptors from the opener.
  const int markerFd = open(marker.c_str(), O_RDONLY);
  ASSERT_GE(markerFd, 0);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  struct stat pipeInfo {};
  ASSERT_EQ(fstat(pipeEnds[1], &pipeInfo), 0);
  // readlink on a pipe's /proc descriptor yields "pipe:[inode]", so the inode from fstat lets the
  // test find the pipe in the script's list.
  const std::string pipeName = "pipe:[" + std::to_string(pipeInfo.st_ino) + "]";

  const std::filesystem::path bin = folder / "bin";
  int index = 0;
  for (const std::string& address : addresses) {
    const std::filesystem::path record = folder / ("record" + std::to_string(index++));
    writeStubOpener(bin, record);
    // The script's folder comes first so the opener resolves to it, and the system folders follow
    // so the script's own mkdir, cut and mv are found.
    kvtest::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");

    kvinstaller::platform::openUrl(address);
    // Checked as soon as openUrl returns, before the record exists.
    EXPECT_TRUE(noChildLeft()) << address;
    ASSERT_TRUE(awaitRecord(record)) << address;

    EXPECT_EQ(kvtest::readFile(record / "argument"), address);
    // echo adds a newline to the count, while printf '%s' writes the argument without one, so the
    // argument comparison is exact.
    EXPECT_EQ(kvtest::readFile(record / "count"), "1\n") << address;
    // Field 6 of /proc/PID/stat is the session id.
    EXPECT_NE(std::stol(kvtest::readFile(record / "session")), static_cast<long>(getsid(0))) << address;
    const std::string descriptors = kvtest::readFile(record / "descriptors");
    EXPECT_EQ(descriptors.find(marker.string()), std::string::npos) << descriptors;
    EXPECT_EQ(descriptors.find(pipeName), std::string::npos) << descriptors;
  }
  // Checked only after both addresses have run.
  EXPECT_FALSE(std::filesystem::exists(pwned)) << "the address went through a shell";
  close(markerFd);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

TEST(OpenUrl, WithoutAnOpenerOnPathReturnsAndLeavesNoChild) {
  kvtest::TempDir emptyFolder;
  kvtest::ScopedEnv path("PATH", emptyFolder.path().string());
  kvinstaller::platform::openUrl("https://example.com/");
  EXPECT_TRUE(noChildLeft());
}

}  // namespace
