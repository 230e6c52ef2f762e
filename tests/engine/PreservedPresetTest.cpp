// The user's preserved preset through the install job: whatever stands at its path is never
// written, and the copies that earlier releases left beside it are settled without removing
// bytes that exist nowhere else. Real archives, the real job, a temporary HOME; each install
// runs in a child process that a hang ends, since a FIFO opened for reading would wait for a
// writer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/InstallJob.h"
#include "support/TestSupport.h"
#include "support/ZipWriter.h"

// What this program's renameat2 does to the first swap it is asked for (an install child
// inherits it): as the system does, or a save lands at the target just before it, or the file
// system answers that it cannot swap.
struct SwapFault {
  bool saveFirst = false;
  bool cannotSwap = false;
  bool met = false;
};
SwapFault swapFault;
const char kRacingSave[] = "the user's save, landing just before the swap\n";

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) noexcept {
  if ((flags & RENAME_EXCHANGE) != 0 && !swapFault.met) {
    swapFault.met = true;
    if (swapFault.saveFirst) {
      // The way an editor saves: a whole new file renamed over the old one.
      const std::string saved = std::string(to) + ".saving";
      const int file = open(saved.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      const bool written = file >= 0 && write(file, kRacingSave, sizeof kRacingSave - 1) > 0;
      if (file >= 0)
        close(file);
      if (!written || rename(saved.c_str(), to) != 0)
        abort();
    }
    if (swapFault.cannotSwap) {
      errno = EINVAL;
      return -1;
    }
  }
  return static_cast<int>(syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
}

namespace {

namespace fs = std::filesystem;
using kvinstaller::InstallItem;
using kvinstaller::InstallResult;

const std::string kFactory = "the factory default\n" + std::string(2000, 'f');
const std::string kEarlierFactory = "an earlier release's factory default\n" + std::string(2000, 'e');
const std::string kSynced = "the user's synced sound\n";
const std::string kSyncLink = "../../Sync/Default.kvpreset";

// Runs the job in a child: "status|message", or how the child ended.
std::string installInChild(const InstallItem& item) {
  const kvtest::ChildOutcome outcome = kvtest::runInChild([&] {
    alarm(30);  // a hang ends the child instead of the suite
    const InstallResult result = kvinstaller::runInstall({item}, {});
    return std::to_string(static_cast<int>(result.status)) + "|" + result.message;
  });
  if (WIFSIGNALED(outcome.waitStatus))
    return "ended by signal " + std::to_string(WTERMSIG(outcome.waitStatus));
  return outcome.report;
}

// Everything that says a path was left exactly as it was: its inode, mode, owner and times,
// never following a link, and a file's bytes, a link's text or a folder's whole tree.
std::string exactly(const fs::path& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0)
    return "nothing";
  std::string what = std::to_string(info.st_ino) + " " + std::to_string(info.st_mode) + " " +
                     std::to_string(info.st_uid) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
                     std::to_string(info.st_mtim.tv_nsec) + " ";
  if (S_ISLNK(info.st_mode))
    return what + "link to " + fs::read_symlink(path).string();
  if (S_ISREG(info.st_mode))
    return what + "file " + kvtest::readFile(path);
  if (S_ISDIR(info.st_mode)) {
    for (const auto& [name, inside] : kvtest::treeSnapshot(path))
      what += name + ": " + inside + "; ";
    return what;
  }
  return what + "something else";
}

// Sets the modification time of what stands at `path` (a link itself) to `age` seconds ago.
void age(const fs::path& path, int seconds) {
  const timespec then = {time(nullptr) - seconds, 0};
  const timespec times[2] = {then, then};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class PreservedPresetTest : public ::testing::Test {
 public:
  PreservedPresetTest() {
    kvtest::ZipWriter()
        .folder("User/")
        .file("User/Default.kvpreset", kFactory)
        .file("Factory/A.kvpreset", "factory a")
        .write(archive());
    kvtest::writeFile(sync(), kSynced);
    age(sync(), 30 * 24 * 3600);
  }

  fs::path presets() const { return root_ / "home" / "Presets"; }
  fs::path preset() const { return presets() / "User" / "Default.kvpreset"; }
  fs::path sync() const { return root_ / "home" / "Sync" / "Default.kvpreset"; }
  fs::path archive() const { return root_ / "presets.zip"; }
  InstallItem item() const {
    return {"presets.zip", archive(), presets(), "", {fs::path("User") / "Default.kvpreset"}};
  }

  kvtest::TempDir root_;
  kvtest::ScopedEnv home_{"HOME", (root_ / "home").string()};
  kvtest::ScopedEnv tmp_{"TMPDIR", root_.path().string()};
};

TEST_F(PreservedPresetTest, WhateverStandsAtThePathIsLeftExactlyAsItIs) {
  // The job used to copy the preset aside and let the unpacking write the factory file over it:
  // a kill in between left the factory file at the path, and a folder there was removed with
  // the user's files in it while the install reported success.
  struct Row {
    const char* what;
    std::function<void(PreservedPresetTest&)> make;
  };
  const Row rows[] = {
      {"the user's file, older than the archive's",
       [](PreservedPresetTest& t) {
         kvtest::writeFile(t.preset(), "the user's sound\n");
         age(t.preset(), 400 * 24 * 3600);
       }},
      {"a read-only file",
       [](PreservedPresetTest& t) {
         kvtest::writeFile(t.preset(), "the user's sound\n");
         fs::permissions(t.preset(), fs::perms::owner_read);
       }},
      {"a file holding the archive's very bytes", [](PreservedPresetTest& t) { kvtest::writeFile(t.preset(), kFactory); }},
      {"a link to the user's file elsewhere",
       [](PreservedPresetTest& t) {
         fs::create_directories(t.preset().parent_path());
         fs::create_symlink(kSyncLink, t.preset());
       }},
      {"a link that leads nowhere",
       [](PreservedPresetTest& t) {
         fs::create_directories(t.preset().parent_path());
         fs::create_symlink("../../Sync/Gone.kvpreset", t.preset());
       }},
      // A regular file whose first bytes cannot be read, even by root.
      {"a link the job cannot read through",
       [](PreservedPresetTest& t) {
         fs::create_directories(t.preset().parent_path());
         fs::create_symlink("/proc/self/mem", t.preset());
       }},
      {"a folder with the user's files in it",
       [](PreservedPresetTest& t) { kvtest::writeFile(t.preset() / "mine.kvpreset", "the user's sound\n"); }},
      {"a FIFO, which is never opened",
       [](PreservedPresetTest& t) {
         fs::create_directories(t.preset().parent_path());
         ASSERT_EQ(mkfifo(t.preset().c_str(), 0600), 0);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(presets());
    row.make(*this);
    const std::string before = exactly(preset());
    const std::string syncBefore = exactly(sync());

    EXPECT_EQ(installInChild(item()), "0|");

    EXPECT_EQ(exactly(preset()), before);
    EXPECT_EQ(kvtest::namesIn(preset().parent_path()), std::set<std::string>{"Default.kvpreset"});
    EXPECT_EQ(exactly(sync()), syncBefore);
    EXPECT_EQ(kvtest::readFile(presets() / "Factory" / "A.kvpreset"), "factory a");
  }
}

TEST_F(PreservedPresetTest, AFileAboveThePresetNeverTakesItsFoldersPlace) {
  // The user's "User" folder is a link to a folder of their own, and the archive holds a file
  // "User" after the preset: unpacked, it took the link's place and the preset's path with it.
  const fs::path realUser = root_ / "home" / "RealUser";
  kvtest::writeFile(realUser / "Default.kvpreset", "the user's sound\n");
  fs::create_directories(presets());
  fs::create_directory_symlink(realUser, presets() / "User");
  kvtest::ZipWriter().file("User/Default.kvpreset", kFactory).file("User", "now a file\n").write(archive());
  const std::string before = exactly(realUser);

  EXPECT_EQ(installInChild(item()), "0|");

  EXPECT_EQ(fs::read_symlink(presets() / "User"), realUser);
  EXPECT_EQ(exactly(realUser), before);
}

// Copies that earlier releases kept beside the preset while they unpacked over it, against what
// stands at the path when this release installs. Times are seconds before the install.
TEST_F(PreservedPresetTest, CopiesOfEarlierReleasesAreSettledWithoutLosingBytes) {
  struct Copy {
    std::string name;  // after "Default.kvpreset"
    std::string data;  // a file's bytes, or a link's text when `link`
    int age;
    bool link = false;
  };
  struct Row {
    const char* what;
    std::function<void(PreservedPresetTest&)> atPath;  // may leave nothing
    std::vector<Copy> copies;
    std::string expected;       // exactly() of what stands at the path afterwards, from this row's text
    std::set<std::string> stay;  // copies left as they were
  };
  const std::string older = "older work\n";
  const std::string newer = "newer work\n";
  const std::string edit = "newer work copied in with an older time (cp -p, mv, a sync client)\n";
  auto file = [](std::string bytes, int seconds) {
    return [bytes, seconds](PreservedPresetTest& t) {
      kvtest::writeFile(t.preset(), bytes);
      age(t.preset(), seconds);
    };
  };
  const Row rows[] = {
      {"nothing at the path: the newest copy goes there, the older one stays",
       {}, {{".kvkeep.Aaaaaa", older, 300}, {".kvkeep.Bbbbbb", newer, 100}}, "file " + newer, {".kvkeep.Aaaaaa"}},
      {"the archive's own file, even with a later time: the newest copy goes there",
       file(kFactory, 0), {{".kvkeep.Bbbbbb", newer, 100}, {".kvkeep.Aaaaaa", older, 300}}, "file " + newer,
       {".kvkeep.Aaaaaa"}},
      {"the user's work with an older time than every copy stays, and so do the copies",
       file(edit, 1000), {{".kvkeep.Aaaaaa", older, 300}, {".kvkeep.Bbbbbb", newer, 100}}, "file " + edit,
       {".kvkeep.Aaaaaa", ".kvkeep.Bbbbbb"}},
      {"a copy of the very bytes at the path goes", file(newer, 1000),
       {{".kvkeep.Aaaaaa", newer, 100}, {".kvcopy.Bbbbbb", older, 50}}, "file " + newer, {".kvcopy.Bbbbbb"}},
      {"an earlier release's factory file is no file of this archive: the copy stays",
       file(kEarlierFactory, 400 * 24 * 3600), {{".kvkeep.Aaaaaa", older, 100}}, "file " + kEarlierFactory,
       {".kvkeep.Aaaaaa"}},
      {"a link kept by an earlier release goes back as that link",
       file(kFactory, 0), {{".kvkeep.Aaaaaa", older, 300}, {".kvkeep.Bbbbbb", kSyncLink, 100, true}},
       "link to " + kSyncLink, {".kvkeep.Aaaaaa"}},
      {"the user's link stays; a copy of the same link goes, a file copy stays",
       [](PreservedPresetTest& t) {
         fs::create_directories(t.preset().parent_path());
         fs::create_symlink(kSyncLink, t.preset());
       },
       {{".kvkeep.Aaaaaa", kSyncLink, 300, true}, {".kvkeep.Bbbbbb", kSynced, 100}}, "link to " + kSyncLink,
       {".kvkeep.Bbbbbb"}},
      {"a folder at the path stays, and so does the copy",
       [](PreservedPresetTest& t) { kvtest::writeFile(t.preset() / "mine.kvpreset", "mine"); },
       {{".kvkeep.Aaaaaa", older, 100}}, "folder", {".kvkeep.Aaaaaa"}},
      {"only a kept copy goes back, however new the others: a copy of the bytes put back goes",
       {}, {{".kvkeep.Aaaaaa", older, 300}, {".kvrestore.Bbbbbb", newer, 100}, {".kvcopy.Cccccc", older, 200}},
       "file " + older, {".kvrestore.Bbbbbb"}},
      {"over the archive's own file a whole kept copy goes back, never a newer restore cut short",
       file(kFactory, 0), {{".kvkeep.Aaaaaa", older, 300}, {".kvrestore.Bbbbbb", older.substr(0, 4), 100}},
       "file " + older, {".kvrestore.Bbbbbb"}},
      {"a restore of the kept copy's bytes is a duplicate and goes",
       file(kFactory, 0), {{".kvkeep.Aaaaaa", older, 300}, {".kvrestore.Bbbbbb", older, 100}},
       "file " + older, {}},
      {"a copy being written is never put back where nothing stands",
       {}, {{".kvcopy.Aaaaaa", older, 100}, {".kvrestore.Bbbbbb", newer, 50}}, "file " + kFactory,
       {".kvcopy.Aaaaaa", ".kvrestore.Bbbbbb"}},
      {"a copy being written of the bytes at the path goes",
       file(edit, 1000), {{".kvcopy.Aaaaaa", edit, 100}}, "file " + edit, {}},
      {"beside the user's work a duplicate of a kept copy goes, the kept copy stays",
       file(edit, 1000), {{".kvkeep.Aaaaaa", older, 300}, {".kvcopy.Bbbbbb", older, 100}}, "file " + edit,
       {".kvkeep.Aaaaaa"}},
      {"copies of one time: the name decides, alike on every run",
       {}, {{".kvkeep.Bbbbbb", newer, 100}, {".kvkeep.Aaaaaa", older, 100}}, "file " + newer, {".kvkeep.Aaaaaa"}},
      {"names that no release made are no copies",
       {}, {{".kvkeep.Aaaaaaa", older, 100}, {".kvkeep.Aa-aaa", older, 100}, {".kvold.Aaaaaa", older, 100}},
       "file " + kFactory, {".kvkeep.Aaaaaaa", ".kvkeep.Aa-aaa", ".kvold.Aaaaaa"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(presets());
    fs::create_directories(preset().parent_path());
    if (row.atPath)
      row.atPath(*this);
    std::map<std::string, std::string> before;
    for (const Copy& copy : row.copies) {
      const fs::path path = preset().string() + copy.name;
      if (copy.link)
        fs::create_symlink(copy.data, path);
      else
        kvtest::writeFile(path, copy.data);
      age(path, copy.age);
      before[copy.name] = exactly(path);
    }
    const std::string syncBefore = exactly(sync());

    EXPECT_EQ(installInChild(item()), "0|");

    const std::string after = exactly(preset());
    if (row.expected == "folder")
      EXPECT_NE(after.find("mine.kvpreset: file"), std::string::npos) << after;
    else
      EXPECT_TRUE(after.ends_with(row.expected)) << after;
    std::set<std::string> left;
    for (const std::string& name : kvtest::namesIn(preset().parent_path()))
      if (name != "Default.kvpreset")
        left.insert(name.substr(std::string("Default.kvpreset").size()));
    EXPECT_EQ(left, row.stay);
    for (const std::string& name : row.stay)
      EXPECT_EQ(exactly(preset().string() + name), before[name]) << name << " was touched";
    EXPECT_EQ(exactly(sync()), syncBefore);
    EXPECT_EQ(kvtest::readFile(presets() / "Factory" / "A.kvpreset"), "factory a");
  }
}

// A kept copy put back over the factory file while the user saves, or on a file system that
// cannot swap two names: the save is never lost nor hidden, and the copy stays where it was.
TEST_F(PreservedPresetTest, APutBackNeverLosesOrHidesASaveLandingAtThatMoment) {
  struct Row {
    const char* what;
    bool saveFirst;
    bool cannotSwap;
    std::string expected;  // what stands at the path afterwards
  };
  const Row rows[] = {
      {"a save lands just before the swap", true, false, kRacingSave},
      {"the file system cannot swap", false, true, kFactory},
      {"a save lands, and the file system cannot swap", true, true, kRacingSave},
  };
  const std::string kept = "the user's work an earlier release kept\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(presets());
    kvtest::writeFile(preset(), kFactory);
    const fs::path copy = preset().string() + ".kvkeep.Aaaaaa";
    kvtest::writeFile(copy, kept);
    age(copy, 100);
    swapFault = {row.saveFirst, row.cannotSwap, false};

    EXPECT_EQ(installInChild(item()), "0|");
    swapFault = {};

    EXPECT_EQ(kvtest::readFile(preset()), row.expected);
    EXPECT_EQ(kvtest::readFile(copy), kept);
    EXPECT_EQ(kvtest::namesIn(preset().parent_path()).size(), 2u);
  }
}

// A run killed as it placed the factory file left it under its temporary name; the user then
// saved. The next run passes the entry over and takes the temporary file away.
TEST_F(PreservedPresetTest, APassedOverEntrysTemporaryFileGoes) {
  const fs::path partial = preset().parent_path() / ".Default.kvpreset.kvpart";
  kvtest::writeFile(partial, kFactory);
  kvtest::writeFile(preset(), "the user's save after the kill\n");
  const std::string before = exactly(preset());

  EXPECT_EQ(installInChild(item()), "0|");

  EXPECT_EQ(exactly(preset()), before);
  EXPECT_EQ(kvtest::namesIn(preset().parent_path()), std::set<std::string>{"Default.kvpreset"});
}

}  // namespace
