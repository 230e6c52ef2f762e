// The install worker's wrapper around the real install job: nothing thrown escapes, and items
// without an absolute destination stop the job before anything is changed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "interface/GuardedInstall.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using kvinstaller::InstallItem;
using kvinstaller::InstallResult;
using kvinstaller::InstallStatus;

// Runs in a fresh folder that is also the working folder, so that a relative destination would
// land inside it.
class GuardedInstallTest : public ::testing::Test {
 public:
  GuardedInstallTest()
      : tmp_((fs::create_directories(root_ / "tmp"), root_ / "tmp")),
        tmpEnv_("TMPDIR", tmp_.string()),
        previousFolder_(fs::current_path()) {
    fs::current_path(root_.path());
  }
  ~GuardedInstallTest() override { fs::current_path(previousFolder_); }

  InstallItem clapItem(const fs::path& destination) const {
    return {"clap.zip", kvtest::payloadFile("clap.zip"), destination, "Cindervale.clap", {}};
  }

  kvtest::TempDir root_;
  fs::path tmp_;
  kvtest::ScopedEnv tmpEnv_;
  fs::path previousFolder_;
};

TEST_F(GuardedInstallTest, RelativeOrEmptyDestinationFailsBeforeAnythingChanges) {
  const fs::path good = root_ / "home" / ".clap" / "Cindervale.clap";
  struct Row {
    const char* name;
    std::vector<InstallItem> items;
  };
  const Row rows[] = {
      {"relative bundle", {clapItem(fs::path(".clap") / "Cindervale.clap")}},
      {"valid bundle, then a relative one", {clapItem(good), clapItem(fs::path(".clap") / "Cindervale.clap")}},
      {"valid bundle, then presets without a folder",
       {clapItem(good), {"presets.zip", kvtest::payloadFile("presets.zip"), fs::path(), "", {}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    bool startedCalled = false;
    InstallResult result = kvinstaller::runGuardedInstall(row.items, [&] { startedCalled = true; });
    EXPECT_EQ(result.status, InstallStatus::Failed);
    EXPECT_EQ(result.message, "Could not find your home folder.");
    EXPECT_FALSE(startedCalled);
    EXPECT_FALSE(fs::exists(root_ / ".clap"));
    EXPECT_FALSE(fs::exists(good));
    EXPECT_TRUE(fs::is_empty(tmp_)) << "a staging folder was made";
  }
}

TEST_F(GuardedInstallTest, ThrownExceptionBecomesFailure) {
  const fs::path destination = root_ / "home" / ".clap" / "Cindervale.clap";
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
    EXPECT_TRUE(fs::is_empty(tmp_)) << "the staging folder outlived the exception";
  }
}

TEST_F(GuardedInstallTest, AbsoluteDestinationInstalls) {
  const fs::path destination = root_ / "home" / ".clap" / "Cindervale.clap";
  int starts = 0;
  InstallResult result = kvinstaller::runGuardedInstall({clapItem(destination)}, [&] { ++starts; });
  EXPECT_EQ(result.status, InstallStatus::Succeeded);
  EXPECT_EQ(result.message, "");
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(fs::is_regular_file(destination));
}

}  // namespace
