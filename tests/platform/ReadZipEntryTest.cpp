// Reading the one file that unpacking an archive leaves at a name, without unpacking it: each
// case is checked against what extractZip really leaves in a fresh folder.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/Platform.h"
#include "support/TestSupport.h"
#include "support/ZipWriter.h"

namespace {

namespace fs = std::filesystem;
using kvtest::ZipEntry;
using kvtest::ZipWriter;

// The name is built with the path separator, matching the folder layout extractZip produces.
const fs::path kName = fs::path("User") / "Default.kvpreset";

// Flipping the lowest bit of the correct CRC gives an entry whose stored checksum can never match
// its data.
ZipEntry withWrongCrc(std::string name, std::string data) {
  ZipEntry entry{.name = std::move(name), .data = std::move(data)};
  entry.crc = kvtest::crc32(entry.data) ^ 1;
  return entry;
}

// Each row's expectation is checked twice: once against readZipEntry, then against what extractZip
// really writes at the same name in a fresh folder.
TEST(ReadZipEntry, GivesWhatTheUnpackingLeavesAtTheName) {
  struct Row {
    const char* what;
    ZipWriter zip;
    std::optional<std::string> expected;  // no value: the unpacking leaves no file there
  };
  // A name spelled with a dot and doubled slashes maps to the same file, and a later duplicate
  // overwrites an earlier one. A link entry or a metadata entry does not replace the file, and the
  // same file name in another folder is no match.
  const Row rows[] = {
      {"the entry of that name", ZipWriter().file("Factory/A.kvpreset", "a").file("User/Default.kvpreset", "factory"),
       "factory"},
      {"no such entry", ZipWriter().file("Factory/A.kvpreset", "a"), std::nullopt},
      {"an empty entry", ZipWriter().file("User/Default.kvpreset", ""), ""},
      {"a name written another way", ZipWriter().file("./User//Default.kvpreset", "other spelling"), "other spelling"},
      {"the later of two entries", ZipWriter().file("User/Default.kvpreset", "first").file("User/Default.kvpreset", "second"),
       "second"},
      {"a link entry is skipped", ZipWriter().file("User/Default.kvpreset", "file").symlink("User/Default.kvpreset", "/etc/passwd"),
       "file"},
      {"metadata of that name is skipped", ZipWriter().file("User/Default.kvpreset", "file").file("__MACOSX/User/._Default.kvpreset", "apple"),
       "file"},
      {"a file in another folder", ZipWriter().file("Factory/User/Default.kvpreset", "elsewhere"), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    kvtest::TempDir tmp;
    row.zip.write(tmp / "presets.zip");
    // bytes and error start non-empty so the test can see two things: a success resets bytes to
    // nullopt when nothing is found, and error is never written.
    std::optional<std::string> bytes = "stale";
    std::string error = "untouched";

    ASSERT_TRUE(kvinstaller::platform::readZipEntry(tmp / "presets.zip", kName, bytes, error));

    EXPECT_EQ(bytes, row.expected);
    EXPECT_EQ(error, "untouched");
    ASSERT_TRUE(kvinstaller::platform::extractZip(tmp / "presets.zip", tmp / "dest", error)) << error;
    std::error_code code;
    // With an error code, is_regular_file returns false instead of throwing when the path is
    // missing.
    EXPECT_EQ(fs::is_regular_file(tmp / "dest" / kName, code), row.expected.has_value());
    if (row.expected) {
      EXPECT_EQ(kvtest::readFile(tmp / "dest" / kName), *row.expected);
    }
  }
}

TEST(ReadZipEntry, ReadsTheRealDeflatedPreset) {
  kvtest::TempDir tmp;
  std::optional<std::string> bytes;
  std::string error;

  ASSERT_TRUE(kvinstaller::platform::readZipEntry(kvtest::payloadFile("presets.zip"), kName, bytes, error)) << error;
  ASSERT_TRUE(kvinstaller::platform::extractZip(kvtest::payloadFile("presets.zip"), tmp / "dest", error)) << error;

  ASSERT_TRUE(bytes.has_value());
  // The real preset entry is deflated and must unpack to exactly 14141 bytes.
  EXPECT_EQ(bytes->size(), 14141u);
  EXPECT_EQ(*bytes, kvtest::readFile(tmp / "dest" / kName));
}

TEST(ReadZipEntry, FailsWithTheUnpackingsOwnMessage) {
  struct Row {
    const char* what;
    std::optional<std::string> archive;  // its bytes; no value: no archive at all
    std::string message;
  };
  // The three rows fail at different stages: opening the file, recognising it as an archive, and
  // checking an entry's checksum. Both functions must give the same message for each.
  const Row rows[] = {
      {"no archive", std::nullopt, "Could not open presets.zip: file open failed"},
      {"not an archive", "short", "Could not open presets.zip: not a ZIP archive"},
      {"a damaged entry", ZipWriter().add(withWrongCrc("User/Default.kvpreset", "factory")).bytes(),
       "Could not unpack User/Default.kvpreset from presets.zip"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    kvtest::TempDir tmp;
    if (row.archive)
      kvtest::writeFile(tmp / "presets.zip", *row.archive);
    std::optional<std::string> bytes;
    std::string error;

    EXPECT_FALSE(kvinstaller::platform::readZipEntry(tmp / "presets.zip", kName, bytes, error));

    EXPECT_EQ(error, row.message);
    std::string unpackError;
    EXPECT_FALSE(kvinstaller::platform::extractZip(tmp / "presets.zip", tmp / "dest", unpackError));
    EXPECT_EQ(unpackError, row.message);
  }
}

TEST(ReadZipEntry, AnEntryAfterABadNameIsNeverUnpacked) {
  kvtest::TempDir tmp;
  // The first entry escapes the destination, so extractZip stops there and fails. readZipEntry
  // still succeeds but reports no file, because unpacking never reaches the later entry.
  ZipWriter().file("../escape", "x").file("User/Default.kvpreset", "after").write(tmp / "presets.zip");
  std::optional<std::string> bytes = "stale";
  std::string error;

  ASSERT_TRUE(kvinstaller::platform::readZipEntry(tmp / "presets.zip", kName, bytes, error)) << error;

  EXPECT_FALSE(bytes.has_value());
  EXPECT_FALSE(kvinstaller::platform::extractZip(tmp / "presets.zip", tmp / "dest", error));
  EXPECT_FALSE(fs::exists(tmp / "dest" / kName));
}

}  // namespace
