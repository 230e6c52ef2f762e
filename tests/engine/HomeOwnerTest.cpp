// Root with another user's home folder (sudo -E keeps HOME): the install job and the settings
// save write nothing there. Root with its own home folder installs as before. Only root can be
// in that position: elsewhere the tests skip, saying so.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/InstallJob.h"
#include "engine/PluginKeeperSettings.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using kvinstaller::InstallItem;
using kvinstaller::InstallResult;
using kvinstaller::InstallStatus;

class HomeOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root: the fault is root's run in a home folder that another user owns";
    // An older install and the user's own preset, all of it the user's.
    kvtest::writeFile(vst3() / "Contents" / "x86_64-linux" / "Cindervale.so", "old vst3");
    kvtest::writeFile(presets() / "User" / "Default.kvpreset", "the user's sound");
    kvtest::writeFile(elsewhere(), "root's own file\n");
    fs::create_directories(settingsFile().parent_path());
    fs::create_symlink(elsewhere(), settingsFile());
    giveHome(kvtest::kOtherUser);
  }

  void giveHome(uid_t user) {
    ASSERT_EQ(lchown(home_.c_str(), user, user), 0);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(home_))
      ASSERT_EQ(lchown(entry.path().c_str(), user, user), 0) << entry.path();
  }

  fs::path vst3() const { return home_ / ".vst3" / "Cindervale.vst3"; }
  fs::path presets() const { return home_ / "Music" / "Kelvane" / "Cindervale" / "Presets"; }
  fs::path settingsFile() const { return home_ / "Music" / "Kelvane" / "PluginKeeperSettings.txt"; }
  fs::path elsewhere() const { return root_ / "elsewhere.txt"; }
  std::vector<InstallItem> items() const {
    return {{"vst3.zip", kvtest::payloadFile("vst3.zip"), vst3(), "Cindervale.vst3", {}},
            {"clap.zip", kvtest::payloadFile("clap.zip"), home_ / ".clap" / "Cindervale.clap", "Cindervale.clap", {}},
            {"presets.zip", kvtest::payloadFile("presets.zip"), presets(), "", {fs::path("User") / "Default.kvpreset"}}};
  }

  kvtest::TempDir root_;
  fs::path home_ = (fs::create_directories(root_ / "home"), root_ / "home");
  fs::path tmp_ = (fs::create_directories(root_ / "tmp"), root_ / "tmp");
  kvtest::ScopedEnv homeEnv_{"HOME", home_.string()};
  kvtest::ScopedEnv tmpEnv_{"TMPDIR", tmp_.string()};
};

TEST_F(HomeOwnerTest, TheInstallFailsBeforeAnyChange) {
  // Everything a root run made there was root's: the user's next install could not take its lock.
  const auto before = kvtest::treeSnapshot(root_.path());
  int starts = 0;

  InstallResult result = kvinstaller::runInstall(items(), [&] { ++starts; });

  EXPECT_EQ(result.status, InstallStatus::Failed);
  EXPECT_EQ(result.message, "Run the installer as " + kvtest::userName(kvtest::kOtherUser) +
                                ", not as root: it installs into your own home folder.");
  EXPECT_EQ(starts, 0);
  EXPECT_TRUE(kvtest::treeSnapshot(root_.path()) == before) << "the job changed the disk";
}

TEST_F(HomeOwnerTest, TheSettingsAreNotSavedThroughTheUsersLink) {
  // The save followed the user's link and replaced root's file with the settings text.
  kvinstaller::PluginKeeperSettings settings;
  settings.load(kvinstaller::PluginKeeperSettings::defaultFile());
  settings.set("VST3_Path", (home_ / ".vst3").string());
  const auto before = kvtest::treeSnapshot(root_.path());

  EXPECT_FALSE(settings.save());

  EXPECT_TRUE(kvtest::treeSnapshot(root_.path()) == before) << "the save changed the disk";
  EXPECT_EQ(kvtest::readFile(elsewhere()), "root's own file\n");
}

TEST_F(HomeOwnerTest, RootWithItsOwnHomeInstallsAndSaves) {
  giveHome(0);
  fs::remove(settingsFile());

  InstallResult result = kvinstaller::runInstall(items(), {});

  EXPECT_EQ(result.status, InstallStatus::Succeeded) << result.message;
  EXPECT_EQ(kvtest::readFile(presets() / "User" / "Default.kvpreset"), "the user's sound");
  kvinstaller::PluginKeeperSettings settings;
  settings.load(settingsFile());
  settings.set("VST3_Path", "/somewhere");
  EXPECT_TRUE(settings.save());
}

}  // namespace
