/*
 * Tests for extractZip: each case writes an archive with ZipWriter into a fresh Sandbox, unpacks
 * it into "dest" and checks the result, the error text, contents, permission bits and times. The
 * Sandbox's error string starts as "untouched", so a case can prove that a successful or skipped
 * extraction never wrote it. After a case, strays() shows anything left outside the destination,
 * such as an escaped file or a leftover temporary one. ScopedUmask, ScopedEnv and the file-size
 * limit change process-wide state only for the scope that holds them, so the order of scopes in a
 * case matters. The last group unpacks the product's own archives from KV_PAYLOAD_BUILD_DIR.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <climits>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "support/TestSupport.h"
#include "support/ZipWriter.h"

namespace {

namespace fs = std::filesystem;
using kvtest::ZipEntry;
using kvtest::ZipWriter;

// Sets the process's file-creation mask and puts the old one back.
class ScopedUmask {
 public:
  // umask returns the mask it replaces, so one call both sets the new mask and yields the value to
  // restore.
  explicit ScopedUmask(mode_t mask) : previous_(umask(mask)) {}
  ~ScopedUmask() { umask(previous_); }
  // Copies are deleted so that only one object restores the saved mask; a copy's destructor would
  // otherwise restore it a second time.
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

// A fresh temporary folder holding the archive "x.zip" (or another name) and the destination
// "dest", which does not exist before the extraction.
struct Sandbox {
  // tmp must stay declared first: archive and dest are built from it, and members are initialised
  // in declaration order.
  kvtest::TempDir tmp;
  fs::path archive;
  fs::path dest = tmp / "dest";
  // The sentinel value: extractZip is expected to leave it alone unless it fails.
  std::string error = "untouched";

  explicit Sandbox(const std::string& archiveName = "x.zip") : archive(tmp / archiveName) {}

  bool extract() { return kvinstaller::platform::extractZip(archive, dest, error); }
  // The archive is written to disk before extraction, because extractZip reads it by path.
  bool extract(const ZipWriter& zip) {
    zip.write(archive);
    return extract();
  }

  // Everything in the temporary folder that is neither the archive nor inside the destination.
  std::vector<std::string> strays() const {
    std::vector<std::string> found;
    // The walk skips the destination's subtree but still stops at its root, so neither dest nor
    // anything unpacked into it is counted.
    for (auto it = fs::recursive_directory_iterator(tmp.path()); it != fs::end(it); ++it) {
      if (it->path() == dest) {
        it.disable_recursion_pending();
        continue;
      }
      // The archive itself is expected; anything else found here, such as a temporary file or an
      // escaped entry, is a stray.
      if (it->path() != archive)
        found.push_back(it->path().string());
    }
    return found;
  }

  // Requires dest to exist as a folder, so the cases that use it also check that a refused or
  // failed extraction still made it.
  bool destEmpty() const { return fs::is_directory(dest) && fs::is_empty(dest); }
};

// lstat reads a link's own mode rather than its target's; 0xffff on failure can never equal an
// expected value, since a real result is at most 07777.
mode_t permissions(const fs::path& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0)
    return 0xffff;
  return info.st_mode & 07777;
}

// On failure the expectation is recorded but the zeroed struct is still returned, so the caller's
// later checks fail visibly instead of reading garbage.
struct stat statOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += text;
  return out;
}

// ---------------------------------------------------------------------------------------------
// Entry names

enum class Outcome { Skipped, Unpacked, Bad };

// One case for an entry name: shown holds the name as it is read back from the archive or printed
// in the error, for names that contain a NUL or run past the read limit.
struct NameRow {
  std::string name;
  Outcome outcome;
  std::optional<std::string> shown = {};  // name as unpacked or reported, when it differs
};

TEST(ExtractZipRules, EntryNamesAreSkippedUnpackedOrRefused) {
  kvtest::TempDir outside;
  fs::path escaped = outside / "escaped";
  // Five folders of 101 bytes; the cut at 511 bytes falls at a chosen place in what follows.
  const std::string deep = repeat(std::string(100, 'd') + "/", 5);
  // deep is 5 × 101 = 505 bytes, and six more make 511, so whatever follows the name is cut off
  // and only a plain file name stays.
  const std::string cutToFile = deep + "eeeeee";  // 511 bytes
  // 505 + 6 = 511 bytes ending in "/..": the stored name is 512 bytes, and the reader's 511-byte
  // form ends in a parent step, so it is refused and shown that way.
  const std::string cutToDotDot = deep + "fff/..";  // 511 bytes; the full name goes on "x"

  // Metadata is recognised before the name is judged, so "__MACOSX/../../x" is skipped rather than
  // refused. Matching is case-sensitive: "__macosx/b" and ".ds_store" unpack, while "__macosx/._b"
  // is skipped for its "._" last part. A backslash is no separator, so "a\\..\\b" is one ordinary
  // name.
  const NameRow rows[] = {
      {"__MACOSX", Outcome::Skipped},
      {"__MACOSX/", Outcome::Skipped},
      {"__MACOSX/._Factory", Outcome::Skipped},
      {".DS_Store/", Outcome::Skipped},
      {"__MACOSX/Factory/._Basics", Outcome::Skipped},
      {"Factory/.DS_Store", Outcome::Skipped},
      {"Factory/._Bass", Outcome::Skipped},
      {"._", Outcome::Skipped},
      {"/.DS_Store", Outcome::Skipped},          // metadata before bad names
      {"__MACOSX/../../x", Outcome::Skipped},    // metadata before bad names
      {"a/__MACOSX/b", Outcome::Unpacked},
      {"__MACOSXfoo/b", Outcome::Unpacked},
      {"__macosx/._b", Outcome::Skipped},
      {"__macosx/b", Outcome::Unpacked},
      {"Factory/.ds_store", Outcome::Unpacked},
      {"a/..b", Outcome::Unpacked},
      {"a\\..\\b", Outcome::Unpacked},
      {"./a", Outcome::Unpacked},
      {"f/", Outcome::Unpacked},
      {"", Outcome::Bad},
      {escaped.string(), Outcome::Bad},
      {"..", Outcome::Bad},
      {"../", Outcome::Bad},
      {"a/../b", Outcome::Bad},
      {"a/..", Outcome::Bad},
      {"a//..//b", Outcome::Bad},
      {"../escaped", Outcome::Bad},
      {"a/../../escaped", Outcome::Bad},
      // Names are judged exactly as read: a NUL reads as a blank, and only 511 bytes are read.
      {std::string("ok\0/../../escaped", 17), Outcome::Bad, "ok /../../escaped"},
      {std::string("..\0safe", 7), Outcome::Unpacked, ".. safe"},
      {std::string("\0", 1), Outcome::Unpacked, " "},
      {cutToFile + "/../../../../../../escaped", Outcome::Unpacked, cutToFile},
      {cutToDotDot + "x", Outcome::Bad, cutToDotDot},
  };

  for (const NameRow& row : rows) {
    const std::string shown = row.shown.value_or(row.name);
    // The trace gives the byte count because names holding a NUL print cut short.
    SCOPED_TRACE("entry \"" + shown + "\" (" + std::to_string(row.name.size()) + " bytes)");
    Sandbox box;
    // A trailing slash marks a folder entry; an empty name is stored as a file entry.
    const bool folder = !row.name.empty() && row.name.back() == '/';
    ZipWriter zip;
    if (folder)
      zip.folder(row.name);
    else
      zip.file(row.name, "payload");
    const bool ok = box.extract(zip);

    switch (row.outcome) {
      case Outcome::Skipped:
        EXPECT_TRUE(ok);
        EXPECT_EQ(box.error, "untouched");
        EXPECT_TRUE(box.destEmpty());
        break;
      case Outcome::Unpacked:
        EXPECT_TRUE(ok) << box.error;
        EXPECT_EQ(box.error, "untouched");
        if (folder) {
          EXPECT_TRUE(fs::is_directory(box.dest / shown));
        } else {
          EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(box.dest / shown)));
          EXPECT_EQ(kvtest::readFile(box.dest / shown), "payload");
        }
        break;
      case Outcome::Bad:
        EXPECT_FALSE(ok);
        // The error names the archive by its file name only, not by its full path.
        EXPECT_EQ(box.error, "x.zip has a bad entry: " + shown);
        EXPECT_TRUE(box.destEmpty());
        break;
    }
    const std::vector<std::string> strays = box.strays();
    // gtest evaluates the streamed message only when the check fails, so front() is called only on
    // a list that is not empty.
    EXPECT_TRUE(strays.empty()) << strays.front();
    // Checked for every row, so no name, whether skipped, unpacked or refused, may write outside
    // the destination.
    EXPECT_FALSE(fs::exists(escaped));
  }
}

TEST(ExtractZipRules, SymbolicLinksAreSkippedOnlyWhenMadeOnUnix) {
  // With mask 022, a file that takes the permissions of creation gets 0666 & ~022 = 0644, the
  // value checked below.
  ScopedUmask mask(022);
  {
    Sandbox box;
    // The link entry is dropped, but extraction goes on and unpacks the entry after it.
    EXPECT_TRUE(box.extract(ZipWriter().symlink("link", "/etc/passwd").file("after", "x")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(box.dest / "link")));
    EXPECT_TRUE(fs::exists(box.dest / "after"));
  }
  {
    // Elsewhere the mode field means nothing: an ordinary file with the permissions of creation.
    Sandbox box;
    // host 0 marks the entry as made outside Unix, so the link type in its mode bits is not
    // honoured.
    ZipEntry entry{.name = "link", .data = "/etc/passwd", .mode = 0120777, .host = 0};
    EXPECT_TRUE(box.extract(ZipWriter().add(entry)));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(box.dest / "link")));
    EXPECT_EQ(kvtest::readFile(box.dest / "link"), "/etc/passwd");
    EXPECT_EQ(permissions(box.dest / "link"), 0644u);
  }
  {
    // The name is judged first: a link with a bad name is reported, not skipped.
    Sandbox box;
    EXPECT_FALSE(box.extract(ZipWriter().symlink("../link", "/etc/passwd")));
    EXPECT_EQ(box.error, "x.zip has a bad entry: ../link");
    EXPECT_TRUE(box.strays().empty());
  }
}

TEST(ExtractZipRules, FilesTakeOnlyTheNinePermissionBits) {
  struct Row {
    std::uint32_t mode;
    mode_t mask;
    mode_t expected;
  };
  // Given bits are taken as they are and the mask is not applied: 0755 survives mask 077. Only
  // with no bits does the mask count: 0666 & ~027 = 0640.
  const Row rows[] = {
      {0100755, 077, 0755},   // whatever the file-creation mask
      {0100600, 0, 0600},
      {0104755, 022, 0755},   // never set-user-ID
      {0107777, 0, 0777},     // nor set-group-ID or sticky
      {0100000, 027, 0640},   // no bits: those of creation
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("mode " + std::to_string(row.mode) + " mask " + std::to_string(row.mask));
    ScopedUmask mask(row.mask);
    Sandbox box;
    ASSERT_TRUE(box.extract(ZipWriter().file("f", "data", row.mode))) << box.error;
    EXPECT_EQ(permissions(box.dest / "f"), row.expected);
  }
}

// Folders ignore the entry's mode and get 0777 less the mask: 040777 with mask 027 gives 0750, and
// 040700 with mask 0 gives 0777.
TEST(ExtractZipRules, FoldersTakeNoPermissionBits) {
  struct Row {
    std::uint32_t mode;
    mode_t mask;
    mode_t expected;
  };
  const Row rows[] = {{040777, 027, 0750}, {040700, 0, 0777}, {041777, 0, 0777}};
  for (const Row& row : rows) {
    SCOPED_TRACE("mode " + std::to_string(row.mode) + " mask " + std::to_string(row.mask));
    ScopedUmask mask(row.mask);
    Sandbox box;
    ASSERT_TRUE(box.extract(ZipWriter().folder("a/b/", row.mode))) << box.error;
    EXPECT_EQ(permissions(box.dest / "a" / "b"), row.expected);
    // The parent "a", made only as part of the entry's path, gets the same bits.
    EXPECT_EQ(permissions(box.dest / "a"), row.expected);
  }
}

TEST(ExtractZipRules, TheDosFolderAttributeMakesAFolder) {
  Sandbox box;
  // Neither name ends in a slash; the 0x10 DOS attribute alone makes each a folder, even in the
  // entry with host 0 and mode 0.
  ZipEntry entry{.name = "plain", .mode = 040755, .dosAttributes = 0x10};
  ZipEntry dosMade{.name = "dos", .mode = 0, .dosAttributes = 0x10, .host = 0};
  ASSERT_TRUE(box.extract(ZipWriter().add(entry).add(dosMade))) << box.error;
  EXPECT_TRUE(fs::is_directory(box.dest / "plain"));
  EXPECT_TRUE(fs::is_directory(box.dest / "dos"));
}

TEST(ExtractZipRules, FilesGetTheEntryTimeReadAsLocalTime) {
  // 2024-05-17 12:34:56 (the writer's default) in New York summer time, four hours behind UTC.
  std::tm utc{};
  utc.tm_year = 124;
  utc.tm_mon = 4;
  utc.tm_mday = 17;
  // New York summer time is UTC−4, so 12:34:56 local is 16:34:56 UTC; tm_year 124 and tm_mon 4 are
  // 2024 and May in struct tm's counting.
  utc.tm_hour = 12 + 4;
  utc.tm_min = 34;
  utc.tm_sec = 56;
  const time_t expected = timegm(&utc);

  struct stat info {};
  {
    kvtest::ScopedEnv zone("TZ", "EST5EDT,M3.2.0,M11.1.0");
    // tzset makes the C library reread TZ, which the time conversion relies on.
    tzset();
    Sandbox box;
    ZipEntry entry{.name = "f", .data = "data"};
    ASSERT_TRUE(box.extract(ZipWriter().add(entry))) << box.error;
    info = statOf(box.dest / "f");
  }
  // Called again after ScopedEnv has put TZ back, so later cases do not keep New York time.
  tzset();
  EXPECT_EQ(info.st_mtim.tv_sec, expected);
  EXPECT_EQ(info.st_atim.tv_sec, expected);
  // The entry time is whole seconds, so the set time must have no fraction.
  EXPECT_EQ(info.st_mtim.tv_nsec, 0);
}

// ---------------------------------------------------------------------------------------------
// What stands in the way

TEST(ExtractZipReplace, AFileReplacesAFolderWithEverythingInIt) {
  Sandbox box;
  kvtest::writeFile(box.dest / "a" / "inner" / "deep.txt", "old");
  ASSERT_TRUE(box.extract(ZipWriter().file("a", "new"))) << box.error;
  EXPECT_TRUE(fs::is_regular_file(box.dest / "a"));
  EXPECT_EQ(kvtest::readFile(box.dest / "a"), "new");
}

TEST(ExtractZipReplace, AFileReplacesALinkAndNotWhatItPointsTo) {
  kvtest::TempDir outside;
  kvtest::writeFile(outside / "target.txt", "unmodified");
  kvtest::writeFile(outside / "folder" / "kept.txt", "unmodified");
  Sandbox box;
  fs::create_directories(box.dest);
  fs::create_symlink(outside / "target.txt", box.dest / "file-link");
  fs::create_directory_symlink(outside / "folder", box.dest / "folder-link");
  fs::create_symlink(outside / "missing", box.dest / "dangling");
  // Saved first: the "file-link" entry carries mode 0600, and a chmod that followed the link would
  // change the target's bits.
  const mode_t targetMode = permissions(outside / "target.txt");

  ASSERT_TRUE(box.extract(ZipWriter()
                              .file("file-link", "new", 0100600)
                              .file("folder-link", "new")
                              .file("dangling", "new")))
      << box.error;
  for (const char* name : {"file-link", "folder-link", "dangling"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(box.dest / name))) << name;
    EXPECT_EQ(kvtest::readFile(box.dest / name), "new") << name;
  }
  EXPECT_EQ(kvtest::readFile(outside / "target.txt"), "unmodified");
  EXPECT_EQ(permissions(outside / "target.txt"), targetMode);
  EXPECT_EQ(kvtest::readFile(outside / "folder" / "kept.txt"), "unmodified");
  // Writing through the dangling link would have created this file.
  EXPECT_FALSE(fs::exists(outside / "missing"));
}

TEST(ExtractZipReplace, AFolderEntryMergesIntoAnExistingFolder) {
  Sandbox box;
  kvtest::writeFile(box.dest / "a" / "keep.txt", "kept");
  // owner_all sets exactly 0700, which the folder entry's 040755 must not change.
  fs::permissions(box.dest / "a", fs::perms::owner_all);
  ASSERT_TRUE(box.extract(ZipWriter().folder("a/", 040755).file("a/new.txt", "new"))) << box.error;
  EXPECT_EQ(kvtest::readFile(box.dest / "a" / "keep.txt"), "kept");
  EXPECT_EQ(kvtest::readFile(box.dest / "a" / "new.txt"), "new");
  EXPECT_EQ(permissions(box.dest / "a"), 0700u);
}

TEST(ExtractZipReplace, AFolderEntryOverAFileFailsAndStops) {
  Sandbox box;
  kvtest::writeFile(box.dest / "a", "unmodified");
  // Entries are unpacked in archive order: "before" is written, the failing "a/" stops the run,
  // and "after" is never reached.
  EXPECT_FALSE(box.extract(ZipWriter().file("before", "x").folder("a/").file("after", "x")));
  const std::string prefix = "Could not create " + (box.dest / "a/").string() + ": ";
  // rfind at position 0 checks that the error begins with the prefix; the next line checks that
  // some reason follows it.
  EXPECT_EQ(box.error.rfind(prefix, 0), 0u) << box.error;
  EXPECT_GT(box.error.size(), prefix.size());
  EXPECT_EQ(kvtest::readFile(box.dest / "a"), "unmodified");
  EXPECT_TRUE(fs::exists(box.dest / "before"));
  EXPECT_FALSE(fs::exists(box.dest / "after"));
}

TEST(ExtractZipReplace, AFileNamedAfterItsOwnFolderNeverClearsIt) {
  // Clearing the place of "Factory/." would clear Factory itself, and "." the whole destination.
  for (const char* name : {"Factory/.", "."}) {
    SCOPED_TRACE(name);
    Sandbox box;
    kvtest::writeFile(box.dest / "Factory" / "keep.kvpreset", "kept");
    EXPECT_FALSE(box.extract(ZipWriter().file(name, "x")));
    // Both names are refused as a failed unpack, not as a bad entry, and nothing is cleared.
    EXPECT_EQ(box.error, std::string("Could not unpack ") + name + " from x.zip");
    EXPECT_EQ(kvtest::readFile(box.dest / "Factory" / "keep.kvpreset"), "kept");
  }
}

// ---------------------------------------------------------------------------------------------
// Failures

TEST(ExtractZipFailures, ABrokenEntryStopsTheExtractionAndLeavesItsPlaceAsItWas) {
  // The entry is written under a temporary name and renamed only once complete, so neither a
  // broken entry nor a full disk leaves half a file where the old one stood.
  ScopedUmask mask(022);
  struct Row {
    const char* what;
    std::function<void(ZipEntry&)> breakIt;
  };
  // Each row breaks one field of an otherwise good entry. With 20 bytes of data, the recorded
  // sizes become 25 and 15. Method 8 marks plain bytes as deflated, and flags 1 sets the
  // encryption bit.
  const Row rows[] = {
      {"wrong CRC-32", [](ZipEntry& e) { e.crc = kvtest::crc32(e.data) ^ 1; }},
      {"data shorter than recorded", [](ZipEntry& e) { e.recordedSize = e.data.size() + 5; }},
      {"data longer than recorded", [](ZipEntry& e) { e.recordedSize = e.data.size() - 5; }},
      {"deflate label on raw bytes", [](ZipEntry& e) { e.method = 8; }},
      {"method 12", [](ZipEntry& e) { e.method = 12; }},
      {"encrypted", [](ZipEntry& e) { e.flags = 1; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Sandbox box;
    // Made under mask 022, so the old file is 0644, while the broken entry asks for 0700; the old
    // bits must survive as well as the content.
    kvtest::writeFile(box.dest / "bad.txt", "stood here before");
    ZipEntry broken{.name = "bad.txt", .data = "the entry's own data", .mode = 0100700};
    row.breakIt(broken);
    EXPECT_FALSE(box.extract(ZipWriter().file("before", "x").add(broken).file("after", "x")));
    EXPECT_EQ(box.error, "Could not unpack bad.txt from x.zip");
    EXPECT_TRUE(fs::exists(box.dest / "before"));
    EXPECT_FALSE(fs::exists(box.dest / "after"));
    EXPECT_EQ(kvtest::readFile(box.dest / "bad.txt"), "stood here before");
    EXPECT_EQ(permissions(box.dest / "bad.txt"), 0644u);
    // Only the old file and "before" may remain; no temporary file for bad.txt may be left behind.
    EXPECT_EQ(kvtest::namesIn(box.dest), (std::set<std::string>{"bad.txt", "before"})) << "no temporary file stays";
    EXPECT_TRUE(box.strays().empty());
  }
}

TEST(ExtractZipFailures, AFullDiskLeavesWhatStoodThereWhole) {
  // With SIGXFSZ ignored a write past the file-size limit fails with EFBIG, as on a full disk.
  Sandbox box;
  kvtest::writeFile(box.dest / "User" / "Default.kvpreset", "the user's own preset");
  // Written before the limit is set, so writing the archive itself is not cut short.
  ZipWriter().file("User/Default.kvpreset", std::string(256 * 1024, 'f')).write(box.archive);
  {
    // 64 KiB against a 256 KiB entry; the limit is lifted when this scope ends, before the checks
    // read files.
    kvtest::ScopedFileSizeLimit limit(64 * 1024);
    EXPECT_FALSE(box.extract());
  }
  EXPECT_EQ(box.error, "Could not unpack User/Default.kvpreset from x.zip");
  EXPECT_EQ(kvtest::readFile(box.dest / "User" / "Default.kvpreset"), "the user's own preset");
  EXPECT_EQ(kvtest::namesIn(box.dest / "User"), std::set<std::string>{"Default.kvpreset"});
}

// The temporary name must fit where the entry's own name fits: a last name part of the longest
// length a folder takes still unpacks, over what stood there too.
TEST(ExtractZipFailures, TheLongestNamesStillUnpack) {
  Sandbox box;
  const std::string longest(NAME_MAX, 'n');
  // Also NAME_MAX bytes long, ending in ".so", so any temporary name made by adding bytes to
  // either name would be over the limit.
  const std::string shorter = std::string(NAME_MAX - 3, 'n') + ".so";
  kvtest::writeFile(box.dest / "a" / longest, "stood here before");
  ASSERT_TRUE(box.extract(ZipWriter().file("a/" + longest, "new").file("a/" + shorter, "also new"))) << box.error;
  EXPECT_EQ(kvtest::readFile(box.dest / "a" / longest), "new");
  EXPECT_EQ(kvtest::readFile(box.dest / "a" / shorter), "also new");
  EXPECT_EQ(kvtest::namesIn(box.dest / "a"), (std::set<std::string>{longest, shorter}));
}

// A file left under the temporary name by a killed run is taken over by the next one.
TEST(ExtractZipFailures, ATemporaryFileOfAKilledRunIsTakenOver) {
  Sandbox box;
  // A leftover temporary file, named with a leading dot and a ".kvpart" suffix; it must be
  // overwritten and gone afterwards.
  kvtest::writeFile(box.dest / "User" / ".Default.kvpreset.kvpart", "half an ent");
  ASSERT_TRUE(box.extract(ZipWriter().file("User/Default.kvpreset", "the whole entry"))) << box.error;
  EXPECT_EQ(kvtest::readFile(box.dest / "User" / "Default.kvpreset"), "the whole entry");
  EXPECT_EQ(kvtest::namesIn(box.dest / "User"), std::set<std::string>{"Default.kvpreset"});
}

TEST(ExtractZipFailures, TheDestinationIsCreatedFirst) {
  {
    Sandbox box("vst3.zip");
    kvtest::writeFile(box.tmp / "file", "unmodified");
    // dest lies under a regular file, so it cannot be created and the error names the whole path.
    box.dest = box.tmp / "file" / "sub";
    ZipWriter().file("a", "x").write(box.archive);
    EXPECT_FALSE(box.extract());
    const std::string prefix = "Could not create " + box.dest.string() + ": ";
    EXPECT_EQ(box.error.rfind(prefix, 0), 0u) << box.error;
    EXPECT_GT(box.error.size(), prefix.size());
    EXPECT_EQ(kvtest::readFile(box.tmp / "file"), "unmodified");
  }
  {
    // An archive without entries still leaves the destination behind.
    Sandbox box;
    // All missing parents of the destination are created, even when there is nothing to unpack.
    box.dest = box.tmp / "deep" / "er" / "dest";
    EXPECT_TRUE(box.extract(ZipWriter()));
    EXPECT_EQ(box.error, "untouched");
    EXPECT_TRUE(box.destEmpty());
  }
}

TEST(ExtractZipFailures, ArchivesThatCannotBeOpenedGiveTheReadersText) {
  const std::string valid = ZipWriter().file("a", "some data").file("b", "more data").bytes();
  std::string truncatedDirectory = valid;
  // The last 22 bytes, the end record, stay intact; the 10 bytes just before it are cut from the
  // central directory.
  truncatedDirectory.erase(truncatedDirectory.size() - 22 - 10, 10);  // end record stays
  std::string garbage;
  // The bytes are built from a fixed formula, so every run tests the same data.
  for (int i = 0; i < 200; ++i)
    garbage += static_cast<char>(i * 37 + 11);

  struct Row {
    const char* what;
    std::optional<std::string> bytes;  // nullopt: no file at all
    const char* reason;
  };
  const Row rows[] = {
      {"missing file", std::nullopt, "file open failed"},
      {"0 bytes", std::string(), "not a ZIP archive"},
      {"10 bytes", std::string("PK\x05\x06\0\0\0\0\0\0", 10), "not a ZIP archive"},
      {"21 bytes of a valid end record", valid.substr(valid.size() - 21), "not a ZIP archive"},
      {"200 bytes of garbage", garbage, "failed finding central directory"},
      {"truncated central directory", truncatedDirectory, "invalid header or archive is corrupted"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Sandbox box("vst3.zip");
    if (row.bytes)
      kvtest::writeFile(box.archive, *row.bytes);
    EXPECT_FALSE(box.extract());
    EXPECT_EQ(box.error, std::string("Could not open vst3.zip: ") + row.reason);
    // Even when the archive cannot be opened, the destination is made first and left empty.
    EXPECT_TRUE(box.destEmpty());
  }
  {
    Sandbox box("vst3.zip");
    // A folder in the archive's place fails when opening, just as a missing file does.
    fs::create_directories(box.archive / "inner");
    EXPECT_FALSE(box.extract());
    EXPECT_EQ(box.error, "Could not open vst3.zip: file open failed");
  }
}

// ---------------------------------------------------------------------------------------------
// The product's own archives

const fs::path kPayload = KV_PAYLOAD_BUILD_DIR;

// The DOS time of `name` in `archive`, as local time.
time_t entryTime(const fs::path& archive, const char* name) {
  int code = 0;
  // zip_discard below closes the archive without writing to it; if opening fails, the failure is
  // recorded and 0 is returned.
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &code);
  EXPECT_NE(zip, nullptr);
  if (zip == nullptr)
    return 0;
  zip_stat_t stat;
  // Initialised so that mtime has a defined value even if zip_stat fails.
  zip_stat_init(&stat);
  // ZIP_FL_ENC_RAW matches the entry name by its raw bytes, without any conversion of its
  // encoding.
  EXPECT_EQ(zip_stat(zip, name, ZIP_FL_ENC_RAW, &stat), 0) << name;
  zip_discard(zip);
  return stat.mtime;
}

TEST(ExtractZipProduct, Vst3BundleIsExecutableWhateverTheMask) {
  // With mask 077, 0755 can come only from the entry's own bits, while folders made for the bundle
  // get 0777 & ~077 = 0700.
  ScopedUmask mask(077);
  Sandbox box;
  box.archive = kPayload / "vst3.zip";
  ASSERT_TRUE(box.extract()) << box.error;
  const fs::path library = box.dest / "Cindervale.vst3/Contents/x86_64-linux/Cindervale.so";
  ASSERT_TRUE(fs::is_regular_file(library));
  EXPECT_EQ(permissions(library), 0755u);
  // The literal is split because "\x7fELF" would read the E as one more hex digit of the escape.
  EXPECT_EQ(kvtest::readFile(library).substr(0, 4), "\x7f" "ELF");
  EXPECT_EQ(statOf(library).st_mtim.tv_sec,
            entryTime(box.archive, "Cindervale.vst3/Contents/x86_64-linux/Cindervale.so"));
  // Folders made for the bundle follow the mask, not the archive.
  EXPECT_EQ(permissions(box.dest / "Cindervale.vst3"), 0700u);
  EXPECT_EQ(permissions(box.dest / "Cindervale.vst3/Contents"), 0700u);
  EXPECT_EQ(box.error, "untouched");
}

TEST(ExtractZipProduct, ClapPluginIsExecutable) {
  ScopedUmask mask(077);
  Sandbox box;
  box.archive = kPayload / "clap.zip";
  ASSERT_TRUE(box.extract()) << box.error;
  EXPECT_EQ(permissions(box.dest / "Cindervale.clap"), 0755u);
  EXPECT_EQ(statOf(box.dest / "Cindervale.clap").st_mtim.tv_sec,
            entryTime(box.archive, "Cindervale.clap"));
}

TEST(ExtractZipProduct, PresetsComeWithoutMacMetadata) {
  ScopedUmask mask(077);
  Sandbox box;
  box.archive = kPayload / "presets.zip";
  ASSERT_TRUE(box.extract()) << box.error;

  int presets = 0;
  int folders = 0;
  for (const auto& item : fs::recursive_directory_iterator(box.dest)) {
    const std::string name = item.path().filename().string();
    const std::string relative = fs::relative(item.path(), box.dest).string();
    // rfind at position 0 tests for a prefix, so no path may start with "__MACOSX" and no name may
    // start with "._".
    EXPECT_NE(relative.rfind("__MACOSX", 0), 0u) << relative;
    EXPECT_NE(name, ".DS_Store") << relative;
    EXPECT_NE(name.rfind("._", 0), 0u) << relative;
    if (item.is_directory()) {
      ++folders;
    } else if (item.path().extension() == ".kvpreset") {
      ++presets;
      const mode_t mode = permissions(item.path());
      // With mask 077, a file without mode bits would get 0600, so either accepted value shows
      // that the preset carried its own bits.
      EXPECT_TRUE(mode == 0644 || mode == 0666) << relative << " " << mode;
    }
  }
  // The counts are fixed to the current presets archive; any change to its contents means updating
  // them.
  EXPECT_EQ(presets, 317);
  EXPECT_EQ(folders, 14);
  const fs::path user = box.dest / "User" / "Default.kvpreset";
  ASSERT_TRUE(fs::is_regular_file(user));
  // The preset's file time must match its entry time, as libzip reads it back from the archive.
  EXPECT_EQ(statOf(user).st_mtim.tv_sec, entryTime(box.archive, "User/Default.kvpreset"));
}

}  // namespace
