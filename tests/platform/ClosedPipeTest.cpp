// A closed output does not end the installer (it ignores SIGPIPE from its start-up hook on), while
// the programs it starts still stop at a closed pipe as usual. Runs in a process of its own, since
// the hook changes the process's signal handling.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/Platform.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Prints how `yes` ended once `head` has closed the pipe it writes into: 141 (SIGPIPE) with the
// default; with SIGPIPE ignored it gets EPIPE instead and ends with 1.
constexpr const char* kYesIntoHead = "(yes; echo \"$?\" > \"$1\") | head -n 1 > /dev/null\n";

class ClosedPipe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kvinstaller::platform::initApplication(); }
};

TEST_F(ClosedPipe, TheInstallerGoesOnAfterWritingIntoAClosedPipe) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  close(ends[0]);
  errno = 0;
  EXPECT_EQ(write(ends[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(ends[1]);
}

TEST_F(ClosedPipe, TheInstallScriptsToolsStopAtAClosedPipe) {
  kvtest::TempDir dir;
  kvtest::writeFile(dir / "script.sh",
                    std::string("set -- \"") + (dir / "status").string() + "\"\n" + kYesIntoHead);
  std::string output;
  std::string error;
  ASSERT_TRUE(kvinstaller::platform::runShellScript(dir / "script.sh", {}, output, error, {})) << error;
  EXPECT_EQ(output, "") << "yes complained instead of stopping";
  EXPECT_EQ(kvtest::readFile(dir / "status"), "141\n");
}

TEST_F(ClosedPipe, TheUrlOpenerStopsAtAClosedPipe) {
  kvtest::TempDir dir;
  const fs::path status = dir / "status";
  kvtest::writeFile(dir / "bin" / "xdg-open",
                    std::string("#!/bin/sh\nset -- \"") + (dir / "status.tmp").string() + "\"\n" + kYesIntoHead +
                        "mv \"$1\" '" + status.string() + "'\n");
  fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
  kvtest::ScopedEnv path("PATH", (dir / "bin").string() + ":/usr/bin:/bin");

  kvinstaller::platform::openUrl("https://example.com/");
  // The opener runs detached; wait for its record, bounded so that a broken opener cannot hang.
  for (int i = 0; i < 3000 && !fs::exists(status); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(status)) << "the opener never ran";
  EXPECT_EQ(kvtest::readFile(status), "141\n");
}

}  // namespace
