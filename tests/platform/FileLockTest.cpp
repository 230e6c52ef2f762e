#include "platform/FileLock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/TestSupport.h"

namespace kvinstaller::platform {
namespace {

TEST(FileLockTest, OneHolderAtATimeAcrossProcessesUntilTheHolderDies) {
  kvtest::TempDir folder;
  const std::filesystem::path path = folder.path() / "product.lock";
  bool busy = false;
  std::string error;

  UniqueFd held = lockFile(path, false, busy, error);
  ASSERT_TRUE(held.valid()) << error;

  // flock locks belong to the open file: a second open in the same process is refused too.
  UniqueFd second = lockFile(path, false, busy, error);
  EXPECT_FALSE(second.valid());
  EXPECT_TRUE(busy);

  // A child that inherited the descriptor keeps the lock after the parent lets go; its death
  // frees it.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  held.reset();
  EXPECT_FALSE(lockFile(path, false, busy, error).valid());
  EXPECT_TRUE(busy);

  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  UniqueFd after = lockFile(path, false, busy, error);
  EXPECT_TRUE(after.valid()) << error;
  EXPECT_FALSE(busy);
}

TEST(FileLockTest, ALinkOrAMissingFolderIsRefusedWithAReason) {
  kvtest::TempDir folder;
  const std::filesystem::path target = folder.path() / "elsewhere";
  const std::filesystem::path link = folder.path() / "product.lock";
  std::filesystem::create_symlink(target, link);
  bool busy = true;
  std::string error;
  EXPECT_FALSE(lockFile(link, true, busy, error).valid());
  EXPECT_FALSE(busy);
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(std::filesystem::exists(target));

  error.clear();
  EXPECT_FALSE(lockFile(folder.path() / "missing" / "product.lock", true, busy, error).valid());
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace kvinstaller::platform
