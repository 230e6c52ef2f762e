// The user's preserved preset through the install job: kept copies left by interrupted runs (of
// this version or earlier ones) never win over newer work, and a preset that is a symbolic link
// stays that link. Real archives, the real job, a temporary HOME; each install runs in a child
// process that a hang ends, since a FIFO opened for reading would wait for a writer. The restore
// is also tried on its own, around a change made by hand after the real unpacking.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/InstallJob.h"
#include "engine/PreservedFiles.h"
#include "platform/Platform.h"
#include "support/TestSupport.h"
#include "support/ZipWriter.h"

namespace {

namespace fs = std::filesystem;
using kvinstaller::InstallItem;
using kvinstaller::InstallResult;

const std::string kFactory = "the factory default\n" + std::string(2000, 'f');
// What an earlier release's archive held at the preset's place: to this archive, any file.
const std::string kEarlierFactory = "an earlier factory default\n" + std::string(2000, 'e');

// What stands at a path.
enum class Kind { Nothing, File, Link, Fifo };
struct Thing {
  Kind kind = Kind::Nothing;
  std::string data = {};  // a file's bytes or a link's text
  int age = 0;            // seconds before a reference time that it was last changed
};

Thing file(std::string bytes, int age = 0) {
  return {Kind::File, std::move(bytes), age};
}
Thing link(std::string text, int age = 0) {
  return {Kind::Link, std::move(text), age};
}

Thing nothing() {
  return {Kind::Nothing, ""};
}
Thing fifo() {
  return {Kind::Fifo, ""};
}

// Makes `thing` at `path`, a file or link last changed `thing.age` seconds before `reference`.
void make(const fs::path& path, const Thing& thing, const timespec& reference) {
  fs::create_directories(path.parent_path());
  if (thing.kind == Kind::File) {
    kvtest::writeFile(path, thing.data);
  } else if (thing.kind == Kind::Link) {
    fs::create_symlink(thing.data, path);
  } else if (thing.kind == Kind::Fifo) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  }
  if (thing.kind == Kind::File || thing.kind == Kind::Link) {
    const timespec changed = {reference.tv_sec - thing.age, reference.tv_nsec};
    const timespec times[2] = {changed, changed};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
}

std::string describe(const fs::path& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0)
    return "nothing";
  if (S_ISLNK(info.st_mode))
    return "link to " + fs::read_symlink(path).string();
  if (S_ISREG(info.st_mode))
    return "file holding " + kvtest::readFile(path).substr(0, 40);
  return "something else";
}

std::string describe(const Thing& thing) {
  if (thing.kind == Kind::Link)
    return "link to " + thing.data;
  if (thing.kind == Kind::File)
    return "file holding " + thing.data.substr(0, 40);
  return "nothing";
}

// Runs the job in a child: "status|message", or how the child ended.
std::string installInChild(const InstallItem& item) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0)
    return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    alarm(30);  // a hang ends the child instead of the suite
    const InstallResult result = kvinstaller::runInstall({item}, {});
    const std::string report = std::to_string(static_cast<int>(result.status)) + "|" + result.message;
    const ssize_t ignored = write(ends[1], report.data(), report.size());
    (void)ignored;
    _exit(0);
  }
  close(ends[1]);
  std::string report;
  char buffer[4096];
  ssize_t count;
  while ((count = read(ends[0], buffer, sizeof buffer)) > 0 || (count < 0 && errno == EINTR))
    if (count > 0)
      report.append(buffer, static_cast<std::size_t>(count));
  close(ends[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status))
    return "ended by signal " + std::to_string(WTERMSIG(status));
  return report;
}

class PreservedFilesTest : public ::testing::Test {
 protected:
  PreservedFilesTest() {
    kvtest::ZipWriter()
        .folder("User/")
        .file("User/Default.kvpreset", kFactory)
        .file("Factory/A.kvpreset", "factory a")
        .write(archive());
    // Long before any kept copy: a link at the preset's path counts by its own time, never by
    // that of the file it leads to.
    make(sync(), file("the user's synced sound\n", 30 * 24 * 3600), {time(nullptr), 0});
  }

  fs::path presets() const { return root_ / "home" / "Presets"; }
  fs::path preset() const { return presets() / "User" / "Default.kvpreset"; }
  fs::path sync() const { return root_ / "home" / "Sync" / "Default.kvpreset"; }
  fs::path archive() const { return root_ / "presets.zip"; }
  InstallItem item() const {
    return {"presets.zip", archive(), presets(), "", {fs::path("User") / "Default.kvpreset"}};
  }

  // Names beside the preset that only an interrupted or failed job leaves.
  std::set<std::string> leftovers() const {
    std::set<std::string> found;
    for (const std::string& name : kvtest::namesIn(preset().parent_path()))
      if (name != "Default.kvpreset")
        found.insert(name);
    return found;
  }

  kvtest::TempDir root_;
  kvtest::ScopedEnv home_{"HOME", (root_ / "home").string()};
  kvtest::ScopedEnv tmp_{"TMPDIR", root_.path().string()};
};

// The kept copies an interrupted run (of this version or an earlier one) can leave beside the
// preset, against what stands at its path when the next install starts. Ages are in seconds
// before the install: a kept copy's is when it was kept; an unpacked file's is its archive
// entry's time, long past.
TEST_F(PreservedFilesTest, LeftoverCopiesNeverWinOverNewerWork) {
  struct Leftover {
    std::string name;  // after "Default.kvpreset"
    Thing thing;
  };
  struct Row {
    const char* what;
    Thing atPath;
    std::vector<Leftover> left;
    Thing expected;
    std::set<std::string> stay;  // leftovers still there afterwards
  };
  const std::string older = "older work\n";
  const std::string newer = "newer work\n";
  const std::string syncLink = "../../Sync/Default.kvpreset";
  constexpr int kUnpackedLongAgo = 400 * 24 * 3600;
  const Row rows[] = {
      {"nothing at the path: the newest copy goes back",
       nothing(), {{".kvkeep.Aaaaaa", file(older, 300)}, {".kvkeep.Bbbbbb", file(newer, 100)}}, file(newer), {}},
      {"the archive's own file at the path, even with a later time: the newest copy goes back",
       file(kFactory), {{".kvkeep.Bbbbbb", file(newer, 100)}, {".kvkeep.Aaaaaa", file(older, 300)}}, file(newer), {}},
      {"the user's file, written after every copy, wins over an older and a newer one",
       file("edited after the kill\n"), {{".kvkeep.Aaaaaa", file(older, 300)}, {".kvkeep.Bbbbbb", file(newer, 100)}},
       file("edited after the kill\n"), {}},
      {"a copy with the very bytes at the path", file(newer), {{".kvkeep.Aaaaaa", file(newer, 100)}}, file(newer), {}},
      {"a newest copy of the archive's own file holds nothing of the user's",
       file(kFactory), {{".kvkeep.Aaaaaa", file(older, 300)}, {".kvkeep.Bbbbbb", file(kFactory, 100)}}, file(older), {}},
      {"copies of the archive's own file alone",
       nothing(), {{".kvkeep.Aaaaaa", file(kFactory, 300)}, {".kvkeep.Bbbbbb", file(kFactory, 100)}}, file(kFactory), {}},
      {"copies kept at the same time: the name decides, alike on every run",
       nothing(), {{".kvkeep.Aaaaaa", file(older, 100)}, {".kvkeep.Bbbbbb", file(newer, 100)}}, file(newer), {}},
      {"copies cut short and restore files of earlier versions go",
       file(kFactory),
       {{".kvkeep.Aaaaaa", file(older, 300)}, {".kvcopy.Bbbbbb", file("cut sh", 100)}, {".kvrestore.Cccccc", file("cut", 50)}},
       file(older), {}},
      {"a link kept by an interrupted run goes back as that link",
       file(kFactory), {{".kvkeep.Aaaaaa", file(older, 300)}, {".kvkeep.Bbbbbb", link(syncLink, 100)}}, link(syncLink), {}},
      {"a link to the user's file, made after the copy, wins though the file it leads to is older",
       link(syncLink), {{".kvkeep.Aaaaaa", file(newer, 100)}}, link(syncLink), {}},
      {"a dangling link stays, and copies of the user's wait for bytes at the path",
       link("../../Sync/Gone.kvpreset"), {{".kvkeep.Aaaaaa", file(older, 300)}, {".kvkeep.Bbbbbb", file(kFactory, 100)}},
       link("../../Sync/Gone.kvpreset"), {"Default.kvpreset.kvkeep.Aaaaaa"}},
      {"a looping link stays as a dangling one does",
       link("Default.kvpreset"), {{".kvkeep.Aaaaaa", file(older, 300)}}, link("Default.kvpreset"),
       {"Default.kvpreset.kvkeep.Aaaaaa"}},
      {"a FIFO at the path is never waited on, and no work of the user's",
       fifo(), {{".kvkeep.Aaaaaa", file(older, 300)}}, file(older), {}},
      // An earlier release's run, killed between its unpacking and its restore, left its own
      // factory default at the path and the user's bytes in the copy.
      {"an earlier release's factory file, unpacked before the copy's time: the copy goes back",
       file(kEarlierFactory, kUnpackedLongAgo), {{".kvkeep.Aaaaaa", file(older, 100)}}, file(older), {}},
      {"the same for a preset that was a link",
       file(kEarlierFactory, kUnpackedLongAgo), {{".kvkeep.Aaaaaa", link(syncLink, 100)}}, link(syncLink), {}},
      {"an edit after the copy stays, though it reads like an earlier release's factory file",
       file(kEarlierFactory, 50), {{".kvkeep.Aaaaaa", file(older, 100)}}, file(kEarlierFactory), {}},
      {"a file as old as the newest copy was not written after it: the copy goes back",
       file("as old as the copy\n", 100), {{".kvkeep.Aaaaaa", file(older, 300)}, {".kvkeep.Bbbbbb", file(newer, 100)}},
       file(newer), {}},
      {"a copy kept after the file at the path was written goes back over it",
       file("written before the copy\n", 200), {{".kvkeep.Aaaaaa", file(newer, 100)}}, file(newer), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(presets());
    struct stat synced {};
    ASSERT_EQ(stat(sync().c_str(), &synced), 0);
    const timespec now = {time(nullptr), 0};
    make(preset(), row.atPath, now);
    for (const Leftover& leftover : row.left)
      make(preset().string() + leftover.name, leftover.thing, now);

    EXPECT_EQ(installInChild(item()), "0|");

    EXPECT_EQ(describe(preset()), describe(row.expected));
    if (row.expected.kind == Kind::File) {
      EXPECT_EQ(kvtest::readFile(preset()), row.expected.data);
    }
    EXPECT_EQ(leftovers(), row.stay);
    for (const std::string& name : row.stay)
      EXPECT_EQ(kvtest::readFile(preset().parent_path() / name), older) << name;
    EXPECT_EQ(kvtest::readFile(presets() / "Factory" / "A.kvpreset"), "factory a");
    struct stat after {};
    ASSERT_EQ(stat(sync().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, synced.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, synced.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, synced.st_mtim.tv_nsec);
    EXPECT_EQ(kvtest::readFile(sync()), "the user's synced sound\n");
  }
}

// The unpacking removes a link at a file's place and writes the archive's file there; the job
// puts the very link back, and the file it leads to is never written.
TEST_F(PreservedFilesTest, APresetThatIsALinkStaysTheSameLink) {
  struct Row {
    std::string what;
    std::string text;    // the link's text
    fs::path leadsTo;    // the file it leads to, if any
  };
  std::vector<Row> rows = {
      {"a full path", sync().string(), sync()},
      {"a relative path", "../../Sync/Default.kvpreset", sync()},
      {"a link that leads nowhere", "../../Sync/Gone.kvpreset", {}},
  };
  // A file on another file system, where the system has one to offer.
  struct stat here {};
  struct stat shm {};
  kvtest::TempDir elsewhere;  // under /tmp, as the temporary HOME is
  if (stat(root_.path().c_str(), &here) == 0 && stat("/dev/shm", &shm) == 0 && shm.st_dev != here.st_dev &&
      access("/dev/shm", W_OK) == 0) {
    const fs::path other = fs::path("/dev/shm") / ("kv-preset-" + std::to_string(getpid()));
    kvtest::writeFile(other, "the user's synced sound\n");
    rows.push_back({"a file on another file system", other.string(), other});
  } else {
    std::cout << "no second file system at /dev/shm: the link across file systems is not tried\n";
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(presets());
    make(preset(), link(row.text), {time(nullptr), 0});
    struct stat before {};
    if (!row.leadsTo.empty()) {
      ASSERT_EQ(stat(row.leadsTo.c_str(), &before), 0);
    }

    EXPECT_EQ(installInChild(item()), "0|");

    EXPECT_EQ(describe(preset()), describe(link(row.text)));
    EXPECT_EQ(leftovers(), std::set<std::string>());
    EXPECT_EQ(kvtest::readFile(presets() / "Factory" / "A.kvpreset"), "factory a");
    if (!row.leadsTo.empty()) {
      EXPECT_EQ(kvtest::readFile(preset()), "the user's synced sound\n");
      struct stat after {};
      ASSERT_EQ(stat(row.leadsTo.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
  }
  for (const Row& row : rows)
    if (row.leadsTo.string().starts_with("/dev/shm/"))
      fs::remove(row.leadsTo);
}

// A host may save the preset between the unpacking and the restore. The restore judges what
// stands at the path as the recovery of leftovers does: work saved after the copy was made
// stays, and the copy goes. Ages here are in seconds before the copy was made.
TEST_F(PreservedFilesTest, TheRestoreLeavesWorkSavedAfterTheCopyWasMade) {
  struct Row {
    const char* what;
    Thing before;                // the user's preset when the install starts
    std::optional<Thing> after;  // what stands at the path at the restore; none: the unpacked file
    Thing expected;
  };
  const std::string mine = "the user's sound\n";
  const std::string saved = "saved by a host after the unpacking\n";
  const std::string syncLink = "../../Sync/Default.kvpreset";
  const Row rows[] = {
      {"the archive's file as the unpacking left it: the copy goes back", file(mine), std::nullopt, file(mine)},
      {"nothing: the copy goes back", file(mine), nothing(), file(mine)},
      {"a file older than the copy, as unpacked from another archive: the copy goes back", file(mine),
       file("unpacked from another archive\n", 1000), file(mine)},
      {"the archive's file with a time after the copy's (an archive made ahead of this clock)", file(mine),
       file(kFactory, -1), file(mine)},
      {"a host's save after the copy stays", file(mine), file(saved, -1), file(saved)},
      {"a host's link made after the copy stays", file(mine), link(syncLink, -1), link(syncLink)},
      {"a host's save after the copy stays where a link was kept", link(syncLink), file(saved, -1), file(saved)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(presets());
    make(preset(), row.before, {time(nullptr), 0});
    kvinstaller::PreservedFiles preserved;
    std::string error;
    ASSERT_TRUE(preserved.keep(presets(), archive(), {fs::path("User") / "Default.kvpreset"}, error)) << error;
    const std::set<std::string> copies = leftovers();
    ASSERT_EQ(copies.size(), 1u);
    struct stat copy {};
    ASSERT_EQ(lstat((preset().parent_path() / *copies.begin()).c_str(), &copy), 0);
    ASSERT_TRUE(kvinstaller::platform::extractZip(archive(), presets(), error)) << error;
    if (row.after) {
      fs::remove(preset());
      make(preset(), *row.after, copy.st_mtim);
    }

    EXPECT_TRUE(preserved.restore(error)) << error;

    EXPECT_EQ(describe(preset()), describe(row.expected));
    if (row.expected.kind == Kind::File) {
      EXPECT_EQ(kvtest::readFile(preset()), row.expected.data);
    }
    EXPECT_EQ(leftovers(), std::set<std::string>());
    EXPECT_EQ(kvtest::readFile(sync()), "the user's synced sound\n");
  }
}

}  // namespace
