// The payload and staging folders of killed runs stayed under TMPDIR for good. A later run removes
// them at start, and never a folder that a live run (here or in another process) still holds, nor
// anything that merely looks alike. Runs in a process of its own: the start-up hook changes the
// process's signal handling.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "platform/RunFolders.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using kvinstaller::platform::TemporaryFolder;

// A run in a child process: it makes its staging folder with a file in it, reports the folder and
// waits until it is killed with SIGKILL, which no run can clean up after.
struct ChildRun {
  pid_t pid = -1;
  fs::path folder;

  static ChildRun start() {
    ChildRun run;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
      return run;
    run.pid = fork();
    if (run.pid == 0) {
      std::string error;
      TemporaryFolder made = kvinstaller::platform::makeStagingDirectory(error);
      kvtest::writeFile(made.path() / "vst3.zip", "payload");
      const std::string path = made.path().string() + "\n";
      (void)!write(ends[1], path.data(), path.size());
      for (;;)
        pause();
    }
    close(ends[1]);
    std::string path;
    char c;
    while (read(ends[0], &c, 1) == 1 && c != '\n')
      path += c;
    close(ends[0]);
    run.folder = path;
    return run;
  }
  // Returns once the run is gone, and with it its lock.
  void kill() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  ~ChildRun() { kill(); }
};

TEST(DeadRunFolders, AStartRemovesTheFoldersOfKilledRunsOnly) {
  kvtest::TempDir root;
  const fs::path tmp = root / "tmp";
  fs::create_directories(tmp);
  kvtest::ScopedEnv tmpdir("TMPDIR", tmp.string());

  std::string error;
  TemporaryFolder liveHere = kvinstaller::platform::makeStagingDirectory(error);
  ASSERT_FALSE(liveHere.path().empty()) << error;
  kvtest::writeFile(liveHere.path() / "vst3.zip", "payload");
  ChildRun liveElsewhere = ChildRun::start();
  ChildRun killed = ChildRun::start();
  ASSERT_FALSE(liveElsewhere.folder.empty());
  ASSERT_FALSE(killed.folder.empty());
  ASSERT_TRUE(fs::exists(killed.folder / "vst3.zip"));
  killed.kill();

  // Left alone: an earlier version's folder (it holds no lock and may be in use), names that only
  // look alike, a file, and a link to an unlocked folder elsewhere.
  std::string earlier = (tmp / "kv_installer2.XXXXXX").string();
  ASSERT_NE(mkdtemp(earlier.data()), nullptr);
  std::vector<fs::path> kept = {earlier, tmp / "kv_installer2.locked.ABCDE", tmp / "kv_installer2.locked.ABCDEFG",
                                tmp / "kv_installer2.locked.AB-DEF", tmp / "kv_installer2.lockedABCDEF"};
  for (const fs::path& folder : kept)
    kvtest::writeFile(folder / "inside", "x");
  kvtest::writeFile(tmp / "kv_installer2.locked.File01", "x");
  kept.push_back(tmp / "kv_installer2.locked.File01");
  kvtest::writeFile(root / "elsewhere" / "inside", "x");
  fs::create_directory_symlink(root / "elsewhere", tmp / "kv_installer2.locked.Link01");
  kept.push_back(tmp / "kv_installer2.locked.Link01");
  // Another user's dead run is theirs to clear; only root can make one here.
  const fs::path othersRun = tmp / "kv_installer2.locked.Other1";
  kvtest::writeFile(othersRun / "inside", "x");
  if (geteuid() == 0) {
    ASSERT_EQ(chown(othersRun.c_str(), 65534, 65534), 0);
    kept.push_back(othersRun);
  } else {
    std::cout << "[ SKIPPED  ] another user's folder: making one needs root\n";
    fs::remove_all(othersRun);
  }

  kvinstaller::platform::initApplication();

  EXPECT_FALSE(fs::exists(killed.folder)) << "the killed run's folder stayed";
  EXPECT_TRUE(fs::exists(liveHere.path() / "vst3.zip")) << "this run's own folder went";
  EXPECT_TRUE(fs::exists(liveElsewhere.folder / "vst3.zip")) << "a live run's folder went";
  for (const fs::path& path : kept)
    EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
  EXPECT_TRUE(fs::is_symlink(tmp / "kv_installer2.locked.Link01"));
  EXPECT_TRUE(fs::exists(root / "elsewhere" / "inside")) << "the sweep followed a link";

  // Once the other run is killed as well, the next start clears its folder too.
  liveElsewhere.kill();
  kvinstaller::platform::initApplication();
  EXPECT_FALSE(fs::exists(liveElsewhere.folder));
  EXPECT_TRUE(fs::exists(liveHere.path() / "vst3.zip"));
}

// A run that sweeps while another makes its folder must never take the new folder for a dead
// run's: between mkdtemp and the lock it holds none.
TEST(DeadRunFolders, SweepsWhileFoldersAreMadeNeverTakeALiveOne) {
  kvtest::TempDir tmp;
  std::atomic<int> makersLeft{3};
  std::atomic<int> lost{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int maker = 0; maker < 3; ++maker) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        std::string error;
        TemporaryFolder folder = kvinstaller::platform::makeRunFolder(tmp.path(), error);
        if (folder.path().empty()) {
          ++failed;
          continue;
        }
        // The folder must stay usable for as long as its owner lives.
        const int fd = open((folder.path() / "file").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
          ++lost;
        else
          close(fd);
        if (!fs::exists(folder.path() / "file"))
          ++lost;
      }
      --makersLeft;
    });
  }
  for (int sweeper = 0; sweeper < 3; ++sweeper) {
    threads.emplace_back([&] {
      while (makersLeft > 0)
        kvinstaller::platform::removeDeadRunFolders(tmp.path());
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(lost, 0) << "a sweep removed a folder that its run still held";
  EXPECT_EQ(failed, 0);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
