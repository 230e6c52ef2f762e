/*
 * Checks that each makeStagingDirectory call creates a fresh, empty, owner-only folder under
 * TMPDIR. The folder's name is the locked prefix plus six more characters, and it is owned by a
 * TemporaryFolder that deletes it when destroyed. On failure the returned owner holds an empty
 * path and the reason goes into the error string. Two failures are covered: a TMPDIR that is not a
 * folder, and a path too long to take the new name.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/Platform.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

TEST(StagingDirectory, EachCallMakesANewPrivateFolder) {
  kvtest::TempDir tmp;
  kvtest::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  std::string error = "untouched";

  fs::path first;
  fs::path second;
  {
    // Both owners live only in this inner scope, so leaving it must remove both folders.
    const kvinstaller::platform::TemporaryFolder firstOwner = kvinstaller::platform::makeStagingDirectory(error);
    const kvinstaller::platform::TemporaryFolder secondOwner = kvinstaller::platform::makeStagingDirectory(error);
    first = firstOwner.path();
    second = secondOwner.path();
    EXPECT_EQ(error, "untouched");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    for (const fs::path& folder : {first, second}) {
      SCOPED_TRACE(folder.string());
      EXPECT_EQ(folder.parent_path(), tmp.path());
      // The earlier "kv_installer2.XXXXXX" names hold no lock, so they cannot be told to be dead.
      const std::string name = folder.filename().string();
      EXPECT_EQ(name.rfind("kv_installer2.locked.", 0), 0u);
      // The six trailing characters are the unique part, so the full name has a fixed length.
      EXPECT_EQ(name.size(), std::string("kv_installer2.locked.").size() + 6);
      struct stat info {};
      // lstat is used so that a link standing in for the folder would not pass as a directory.
      ASSERT_EQ(lstat(folder.c_str(), &info), 0);
      EXPECT_TRUE(S_ISDIR(info.st_mode));
      EXPECT_EQ(info.st_mode & 07777, 0700u);
      EXPECT_TRUE(fs::is_empty(folder));
    }
  }
  EXPECT_FALSE(fs::exists(first)) << "the owner removes its folder";
  EXPECT_FALSE(fs::exists(second));
}

TEST(StagingDirectory, AnUnusableTemporaryFolderGivesTheReason) {
  kvtest::TempDir tmp;
  std::string error = "untouched";
  {
    // The temporary folder query refuses a path that is not a folder.
    kvtest::writeFile(tmp / "not-a-folder", "x");
    kvtest::ScopedEnv tmpdir("TMPDIR", (tmp / "not-a-folder").string());
    EXPECT_TRUE(kvinstaller::platform::makeStagingDirectory(error).path().empty());
    EXPECT_NE(error, "untouched");
    EXPECT_FALSE(error.empty());
  }
  {
    // A folder whose path leaves no room for the new name: the folder creation itself fails.
    fs::path deep = tmp / "deep";
    // Grows the path in pieces of at most 200 characters until it reaches 4090, just under the
    // usual 4096-byte Linux path limit, so appending the staging name overflows it.
    while (deep.string().size() < 4090)
      deep /= std::string(std::min<std::size_t>(200, 4090 - deep.string().size()), 'd');
    fs::create_directories(deep);
    error = "untouched";
    kvtest::ScopedEnv tmpdir("TMPDIR", deep.string());
    EXPECT_TRUE(kvinstaller::platform::makeStagingDirectory(error).path().empty());
    // The error must be exactly the system message for ENAMETOOLONG, and the failed attempt must
    // leave nothing behind in the folder.
    EXPECT_EQ(error, std::system_category().message(ENAMETOOLONG));
    EXPECT_TRUE(fs::is_empty(deep));
  }
}

}  // namespace
