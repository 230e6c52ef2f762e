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

  const fs::path first = kvinstaller::platform::makeStagingDirectory(error);
  const fs::path second = kvinstaller::platform::makeStagingDirectory(error);
  EXPECT_EQ(error, "untouched");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  for (const fs::path& folder : {first, second}) {
    SCOPED_TRACE(folder.string());
    EXPECT_EQ(folder.parent_path(), tmp.path());
    const std::string name = folder.filename().string();
    EXPECT_EQ(name.rfind("kv_installer2.", 0), 0u);
    EXPECT_EQ(name.size(), std::string("kv_installer2.").size() + 6);
    struct stat info {};
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(fs::is_empty(folder));
  }
}

TEST(StagingDirectory, AnUnusableTemporaryFolderGivesTheReason) {
  kvtest::TempDir tmp;
  std::string error = "untouched";
  {
    // The temporary folder query refuses a path that is not a folder.
    kvtest::writeFile(tmp / "not-a-folder", "x");
    kvtest::ScopedEnv tmpdir("TMPDIR", (tmp / "not-a-folder").string());
    EXPECT_TRUE(kvinstaller::platform::makeStagingDirectory(error).empty());
    EXPECT_NE(error, "untouched");
    EXPECT_FALSE(error.empty());
  }
  {
    // A folder whose path leaves no room for the new name: the folder creation itself fails.
    fs::path deep = tmp / "deep";
    while (deep.string().size() < 4090)
      deep /= std::string(std::min<std::size_t>(200, 4090 - deep.string().size()), 'd');
    fs::create_directories(deep);
    error = "untouched";
    kvtest::ScopedEnv tmpdir("TMPDIR", deep.string());
    EXPECT_TRUE(kvinstaller::platform::makeStagingDirectory(error).empty());
    EXPECT_EQ(error, std::system_category().message(ENAMETOOLONG));
    EXPECT_TRUE(fs::is_empty(deep));
  }
}

}  // namespace
