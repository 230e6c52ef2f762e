// The install worker's wrapper around the real install job, in which nothing thrown escapes, and
// the check that keeps an install out of relative folders, naming the cause.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "interface/GuardedInstall.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using kvinstaller::InstallItem;
using kvinstaller::InstallResult;
using kvinstaller::InstallStatus;

// Runs with a HOME of its own, where the install takes its lock, and a TMPDIR of its own, which
// must be empty again after every job.
class GuardedInstallTest : public ::testing::Test {
 public:
  // Each directory is created inside a comma expression before its path is stored, so HOME and
  // TMPDIR only ever point at folders that exist. The members are built in declaration order,
  // which is why root_ comes first.
  GuardedInstallTest()
      : home_((fs::create_directories(root_ / "home"), root_ / "home")),
        tmp_((fs::create_directories(root_ / "tmp"), root_ / "tmp")),
        homeEnv_("HOME", home_.string()),
        tmpEnv_("TMPDIR", tmp_.string()) {}

  // The item installs the test payload clap.zip at the given destination, with its last field left
  // empty.
  InstallItem clapItem(const fs::path& destination) const {
    return {"clap.zip", kvtest::payloadFile("clap.zip"), destination, "Cindervale.clap", {}};
  }

  // Declared first, so it exists before home_ and tmp_ are built from it. It is destroyed last,
  // after both ScopedEnv members have restored the environment.
  kvtest::TempDir root_;
  fs::path home_;
  fs::path tmp_;
  kvtest::ScopedEnv homeEnv_;
  kvtest::ScopedEnv tmpEnv_;
};

// An empty expected string means no problem. Folders are checked in order, and only the first
// problem is named. An empty path reads "not set". A relative path with an empty or relative HOME
// is blamed on HOME. A relative unnamed folder with a full HOME is also blamed on HOME. An empty
// list has no problem.
TEST(InstallFolderProblem, NamesTheCauseOfAFolderThatIsNotAFullPath) {
  using kvinstaller::InstallFolder;
  const fs::path home = "/home/user";
  const InstallFolder vst3{"VST3", home / ".vst3"};
  const InstallFolder clap{"CLAP", home / ".clap"};
  const InstallFolder presets{"", home / "Music" / "Kelvane" / "Cindervale" / "Presets"};
  const char* const noHome = "Could not find your home folder.";
  struct Row {
    const char* name;
    fs::path home;
    std::vector<InstallFolder> folders;
    std::string expected;
  };
  const Row rows[] = {
      {"all full paths", home, {vst3, clap, presets}, ""},
      {"a relative setting", home, {vst3, {"CLAP", "relative/clap"}, presets},
       "The CLAP folder \"relative/clap\" is not a full path."},
      {"the first of two relative settings", home, {{"VST3", "relative/vst3"}, {"CLAP", ".clap"}},
       "The VST3 folder \"relative/vst3\" is not a full path."},
      {"an empty setting", home, {{"VST3", ""}}, "The VST3 folder is not set."},
      {"no HOME: the defaults are relative", "", {{"VST3", ".vst3"}, {"", ""}}, noHome},
      {"no HOME: a relative setting is blamed on it", "", {{"VST3", "relative/vst3"}}, noHome},
      {"a relative HOME", "home", {{"VST3", "home/.vst3"}, {"", "home/Music/Kelvane/Cindervale/Presets"}}, noHome},
      {"the presets' folder follows HOME", home, {vst3, {"", "Music/Kelvane/Cindervale/Presets"}}, noHome},
      {"nothing to install into", home, {}, ""},
  };
  // SCOPED_TRACE tags any failure with the row's name.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(kvinstaller::installFolderProblem(row.home, row.folders), row.expected);
  }
}

// The start callback throws inside the guarded job. A std::exception's message is appended to the
// failure text, and any other thrown value gets the generic text.
TEST_F(GuardedInstallTest, ThrownExceptionBecomesFailure) {
  const fs::path destination = home_ / ".clap" / "Cindervale.clap";
  struct Row {
    const char* name;
    std::function<void()> onStart;
    const char* expected;
  };
  const Row rows[] = {
      {"standard exception", [] { throw std::runtime_error("disk on fire"); }, "The install failed: disk on fire"},
      {"anything else", [] { throw 7; }, "The install failed for an unknown reason."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    InstallResult result = kvinstaller::runGuardedInstall({clapItem(destination)}, row.onStart);
    EXPECT_EQ(result.status, InstallStatus::Failed);
    EXPECT_EQ(result.message, row.expected);
    // An empty TMPDIR shows that the staging folder was removed while the exception unwound.
    EXPECT_TRUE(fs::is_empty(tmp_)) << "the staging folder outlived the exception";
  }
}

// On success the message is empty and the start callback runs exactly once.
TEST_F(GuardedInstallTest, AbsoluteDestinationInstalls) {
  const fs::path destination = home_ / ".clap" / "Cindervale.clap";
  int starts = 0;
  InstallResult result = kvinstaller::runGuardedInstall({clapItem(destination)}, [&] { ++starts; });
  EXPECT_EQ(result.status, InstallStatus::Succeeded);
  EXPECT_EQ(result.message, "");
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(fs::is_regular_file(destination));
  // The lock's folder is built from HOME, so it lands under the test's own home.
  EXPECT_TRUE(fs::is_regular_file(home_ / "Music" / "Kelvane" / "Cindervale" / ".install.lock"))
      << "the lock belongs in the test's own home";
}

}  // namespace
