// The payload folder exists once per process, so this file runs in a process of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "payload/embedded_payload.h"
#include "platform/Platform.h"
#include "support/TestSupport.h"

namespace {

// Counts rows up to the one whose name is null, which ends the table; that end row is not counted.
std::size_t rowCount() {
  std::size_t count = 0;
  while (kvinstaller::kEmbeddedPayload[count].name != nullptr)
    ++count;
  return count;
}

TEST(EmbeddedPayload, TableListsTheProductInOrder) {
  // The table holds four product files, followed by the end row at index 4 whose begin and end
  // pointers are both null.
  ASSERT_EQ(rowCount(), 4u);
  const char* expected[] = {"clap.zip", "presets.zip", "vst3.zip", "CHANGELOG.md"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_STREQ(kvinstaller::kEmbeddedPayload[i].name, expected[i]);
    EXPECT_LT(kvinstaller::kEmbeddedPayload[i].begin, kvinstaller::kEmbeddedPayload[i].end);
  }
  EXPECT_EQ(kvinstaller::kEmbeddedPayload[4].begin, nullptr);
  EXPECT_EQ(kvinstaller::kEmbeddedPayload[4].end, nullptr);
}

TEST(EmbeddedPayload, FilesAreLinkedByteForByte) {
  for (std::size_t i = 0; i < rowCount(); ++i) {
    const auto& row = kvinstaller::kEmbeddedPayload[i];
    // Each linked byte range is compared with the same-named file in the build's payload folder,
    // so a stale or truncated embed shows up as a mismatch.
    std::string onDisk = kvtest::readFile(std::filesystem::path(KV_PAYLOAD_BUILD_DIR) / row.name);
    std::string linked(reinterpret_cast<const char*>(row.begin), row.end - row.begin);
    EXPECT_EQ(linked, onDisk) << row.name;
  }
}

TEST(PayloadDirectory, WritesOnceAndReturnsTheSameFolder) {
  kvtest::TempDir tmp;
  // payloadDirectory creates its folder under TMPDIR, so pointing TMPDIR at a fresh temporary
  // folder lets the test find and inspect it.
  kvtest::ScopedEnv tmpdir("TMPDIR", tmp.path().string());

  std::filesystem::path first = kvinstaller::platform::payloadDirectory();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.parent_path(), tmp.path());
  EXPECT_EQ(first.filename().string().rfind("kv_installer2.", 0), 0u);
  struct stat info {};
  ASSERT_EQ(stat(first.c_str(), &info), 0);
  // Only the permission bits are compared, and they must grant access to the owner alone.
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  for (std::size_t i = 0; i < rowCount(); ++i) {
    const auto& row = kvinstaller::kEmbeddedPayload[i];
    std::string written = kvtest::readFile(first / row.name);
    EXPECT_EQ(written, std::string(reinterpret_cast<const char*>(row.begin), row.end - row.begin));
  }
  EXPECT_EQ(kvtest::readFile(first / "CHANGELOG.md"),
            "# Cindervale Changelog\n\n## v1.0.0\n\n- Initial Release\n");

  // A second call writes nothing: a file removed in between stays removed.
  std::filesystem::remove(first / "CHANGELOG.md");
  // The second call returns the same path without rewriting anything, which the removed changelog
  // staying absent proves.
  EXPECT_EQ(kvinstaller::platform::payloadDirectory(), first);
  EXPECT_FALSE(std::filesystem::exists(first / "CHANGELOG.md"));
}

}  // namespace
