// The payload folder exists once per process, so this file runs in a process of its own.
#include <gtest/gtest.h>

#include "platform/Platform.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

TEST(PayloadDirectory, AFailedFirstAttemptIsNeverRepeated) {
  kvtest::TempDir tmp;
  kvtest::writeFile(tmp / "not-a-folder", "x");
  {
    kvtest::ScopedEnv tmpdir("TMPDIR", (tmp / "not-a-folder").string());
    EXPECT_TRUE(kvinstaller::platform::payloadDirectory().empty());
    EXPECT_TRUE(kvinstaller::platform::payloadDirectory().empty());
  }
  // A usable temporary folder later changes nothing: the one attempt has been made.
  kvtest::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  EXPECT_TRUE(kvinstaller::platform::payloadDirectory().empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

}  // namespace
