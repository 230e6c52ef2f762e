#include "engine/PluginKeeperSettings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <iterator>
#include <optional>
#include <random>
#include <set>

#include "engine/kv_Paths.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using kvinstaller::PluginKeeperSettings;
using kvtest::namesIn;

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n";

// A settings object that will save to `file` and holds the given pairs.
PluginKeeperSettings settingsFor(const fs::path& file,
                                 const std::vector<std::pair<std::string, std::string>>& pairs) {
  PluginKeeperSettings settings;
  settings.load(file);  // a missing file: only the path is taken
  for (const auto& [key, value] : pairs)
    settings.set(key, value);
  return settings;
}

TEST(SettingsSave, WritesTheSharedLayoutByteForByte) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string expected;
  };
  const Row rows[] = {
      {"no entries", {}, kDeclaration + "<Plugin_Keeper_Settings/>\n"},
      {"one entry",
       {{"VST3_Path", "/home/ann/.vst3"}},
       kDeclaration + "<Plugin_Keeper_Settings VST3_Path=\"/home/ann/.vst3\"/>\n"},
      {"several entries line up under the first key",
       {{"Important_Note:", "Kept by the installers."},
        {"VST3_Path", "/home/ann/.vst3"},
        {"CLAP_Path", ""}},
       kDeclaration +
           "<Plugin_Keeper_Settings Important_Note:=\"Kept by the installers.\"\n"
           "                        VST3_Path=\"/home/ann/.vst3\"\n"
           "                        CLAP_Path=\"\"/>\n"},
      {"values escaped, keys not",
       {{"a&b<\"", "&<>\"'\n\r\t\xc3\xa9"}},
       kDeclaration + "<Plugin_Keeper_Settings a&b<\"=\"&amp;&lt;&gt;&quot;'\n\r\t\xc3\xa9\"/>\n"},
  };
  for (const Row& row : rows) {
    kvtest::TempDir dir;
    fs::path file = dir / "Music" / "Kelvane" / "PluginKeeperSettings.txt";
    ASSERT_TRUE(settingsFor(file, row.pairs).save()) << row.name;
    EXPECT_EQ(kvtest::readFile(file), row.expected) << row.name;
    EXPECT_EQ(namesIn(file.parent_path()), std::set<std::string>{"PluginKeeperSettings.txt"})
        << row.name << ": no temporary file left behind";
  }
}

TEST(SettingsSave, WritesBackAnotherRootNameWithItsIndent) {
  kvtest::TempDir dir;
  fs::path file = dir / "settings.txt";
  kvtest::writeFile(file, "<Other_Root b=\"2\" a=\"1\"/>");
  PluginKeeperSettings settings;
  ASSERT_TRUE(settings.load(file));
  settings.set("c", "3");
  ASSERT_TRUE(settings.save());
  EXPECT_EQ(kvtest::readFile(file), kDeclaration +
                                        "<Other_Root b=\"2\"\n"
                                        "            a=\"1\"\n"
                                        "            c=\"3\"/>\n");
}

// Each row loads `text` and saves it again, so the saved bytes show root name, keys, order and
// values as they were read.
TEST(SettingsLoad, ReadsLeniently) {
  struct Row {
    const char* name;
    std::string text;
    bool loads;
    std::string saved;  // after load, without the declaration
  };
  const std::string root = "<Plugin_Keeper_Settings";
  const Row rows[] = {
      {"own layout", kDeclaration + "<Plugin_Keeper_Settings A=\"1\"\n  B=\"2\"/>\n", true,
       root + " A=\"1\"\n                        B=\"2\"/>\n"},
      {"no declaration", "<R a=\"1\"/>", true, "<R a=\"1\"/>\n"},
      {"declaration without its end is the root element",
       "<?xml version=\"1.0\" encoding=\"UTF-8\">\n<R a=\"1\"/>", true,
       "<?xml version=\"1.0\"\n      encoding=\"UTF-8\"\n      a=\"1\"/>\n"},
      {"odd spacing", "<?x?>\n<R\n  a \t = \"1\"   b\n=\r\n'?\"2\"/>", true,
       "<R a=\"1\"\n   b=\"2\"/>\n"},
      {"pairs without white space: the second key holds an \"=\", written so that it reads back",
       "<R a=\"1\"b=\"2\"/>", true, "<R a=\"1\"\n   a&#61;\"1\"b=\"2\"/>\n"},
      {"other installers' keys keep their bytes", "<R a&amp;b=\"1\" x&#61;y=\"2\"/>", true,
       "<R a&amp;b=\"1\"\n   x&#61;y=\"2\"/>\n"},
      {"key glued to the end of the root name", "<R>a=\"1\"</R>", true, "<R >a=\"1\"/>\n"},
      {"duplicate key keeps first place, last value", "<R a=\"1\" b=\"2\" a=\"3\"/>", true,
       "<R a=\"3\"\n   b=\"2\"/>\n"},
      {"pairs after the root element", "<R a=\"1\"/>\n<S b=\"2\"/>\n", true,
       "<R a=\"1\"\n   b=\"2\"/>\n"},
      {"single quotes are not quotes: the value runs to the next double quote",
       "<R a='1' b=\"2\"/>", true, "<R a=\"2\"/>\n"},
      {"empty key skipped", "<R =\"1\" b=\"2\"/>", true, "<R b=\"2\"/>\n"},
      {"opening quote as the last byte", "<R a=\"1\" b=\"", true, "<R a=\"1\"/>\n"},
      {"lone <", "<", true, root + "/>\n"},
      {"root without pairs", "<R/>", true, "<R/>\n"},
      {"white space only", " \n\t\r\n", false, root + "/>\n"},
      {"first ?> at the very end", "<R a=\"1\"/>?>", false, root + "/>\n"},
      {"no < after the declaration", "<R a=\"1\"/>?> b=\"2\"", false, root + "/>\n"},
      {"empty file", "", false, root + "/>\n"},
  };
  for (const Row& row : rows) {
    kvtest::TempDir dir;
    fs::path file = dir / "settings.txt";
    kvtest::writeFile(file, row.text);
    PluginKeeperSettings settings;
    EXPECT_EQ(settings.load(file), row.loads) << row.name;
    ASSERT_TRUE(settings.save()) << row.name;
    EXPECT_EQ(kvtest::readFile(file), kDeclaration + row.saved) << row.name;
  }
}

TEST(SettingsLoad, UndoesEachLevelOfEscapingOnce) {
  kvtest::TempDir dir;
  fs::path file = dir / "settings.txt";
  kvtest::writeFile(file,
                    "<R twice=\"&amp;lt;\" numeric=\"&#65;&#x42;\""
                    " named=\"&quot;&apos;&lt;&gt;&amp;\""
                    " Important_Note:=\"line one\nline two\"/>");
  PluginKeeperSettings settings;
  ASSERT_TRUE(settings.load(file));
  EXPECT_EQ(settings.get("twice"), "&lt;");
  EXPECT_EQ(settings.get("numeric"), "&#65;&#x42;");
  EXPECT_EQ(settings.get("named"), "\"'<>&");
  EXPECT_EQ(settings.get("Important_Note:"), "line one\nline two");
  EXPECT_EQ(settings.get("missing"), "");
  EXPECT_EQ(settings.get("Twice"), "") << "keys are case-sensitive";
}

TEST(SettingsLoad, RoundTripKeepsAnotherInstallersKeysInPlace) {
  kvtest::TempDir dir;
  fs::path file = dir / "PluginKeeperSettings.txt";
  kvtest::writeFile(file, kDeclaration +
                              "<Plugin_Keeper_Settings Other_Product_Path=\"/opt/o&amp;p\"\n"
                              "  VST3_Path=\"/old/vst3\" Zeta=\"z\"/>\n");
  const std::string tricky = "it's <\"odd\"> & \xc3\xa9\nnext line";

  PluginKeeperSettings settings;
  ASSERT_TRUE(settings.load(file));
  settings.set("VST3_Path", "/new/vst3");
  settings.set("CLAP_Path", tricky);
  ASSERT_TRUE(settings.save());

  const std::string indent(24, ' ');
  EXPECT_EQ(kvtest::readFile(file),
            kDeclaration + "<Plugin_Keeper_Settings Other_Product_Path=\"/opt/o&amp;p\"\n" +
                indent + "VST3_Path=\"/new/vst3\"\n" + indent + "Zeta=\"z\"\n" + indent +
                "CLAP_Path=\"it's &lt;&quot;odd&quot;&gt; &amp; \xc3\xa9\nnext line\"/>\n");

  PluginKeeperSettings again;
  ASSERT_TRUE(again.load(file));
  EXPECT_EQ(again.get("Other_Product_Path"), "/opt/o&p");
  EXPECT_EQ(again.get("CLAP_Path"), tricky);
}

// A file in which another installer glued two pairs together: the second key reaches back over
// the first pair. Written back as it was read, the next load found "VST3_Path" twice and the
// folder the user had just chosen went back to the old one.
TEST(SettingsLoad, GluedPairsKeepTheChosenFolder) {
  kvtest::TempDir dir;
  fs::path file = dir / "PluginKeeperSettings.txt";
  kvtest::writeFile(file, "<Plugin_Keeper_Settings VST3_Path=\"/old\"CLAP_Path=\"/c\"/>");
  const std::string glued = "VST3_Path=\"/old\"CLAP_Path";

  PluginKeeperSettings settings;
  ASSERT_TRUE(settings.load(file));
  EXPECT_EQ(settings.get(glued), "/c");
  settings.set("VST3_Path", "/chosen");
  ASSERT_TRUE(settings.save());

  PluginKeeperSettings again;
  ASSERT_TRUE(again.load(file));
  EXPECT_EQ(again.get("VST3_Path"), "/chosen");
  EXPECT_EQ(again.get(glued), "/c");
  EXPECT_EQ(again.get("CLAP_Path"), "");
}

// Files made of the pieces the reader cares about, in random order: whatever a file that loads
// holds, saving and loading it again gives back exactly that. The saved text is the check: the
// layout writes each entry once, so equal texts mean equal entries.
TEST(SettingsLoad, EveryFileThatLoadsComesBackAsSet) {
  const char* const pieces[] = {"a=\"1\"", "VST3_Path=\"/old\"", "b=\"&quot;\"", "<", ">", "/", "=",
                                "\"", " ", "\n", "a", "&", "&#61;", "&amp;", "?>", "'"};
  std::mt19937 random(20240517);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(1, 12);
  kvtest::TempDir dir;
  int loaded = 0;
  for (int round = 0; round < 100; ++round) {
    std::string text = round % 2 == 0 ? "<R " : "";
    for (int i = length(random); i > 0; --i)
      text += pieces[pick(random)];
    SCOPED_TRACE(text);
    kvtest::writeFile(dir / "read.txt", text);
    PluginKeeperSettings first;
    if (!first.load(dir / "read.txt"))
      continue;
    ++loaded;
    first.set("VST3_Path", "/chosen \" & <folder>");
    ASSERT_TRUE(first.save());
    const std::string saved = kvtest::readFile(dir / "read.txt");

    PluginKeeperSettings second;
    ASSERT_TRUE(second.load(dir / "read.txt"));
    EXPECT_EQ(second.get("VST3_Path"), "/chosen \" & <folder>");
    ASSERT_TRUE(second.load(dir / "read.txt"));  // the path to save to
    ASSERT_TRUE(second.save());
    EXPECT_EQ(kvtest::readFile(dir / "read.txt"), saved);
  }
  EXPECT_GE(loaded, 40) << "the generator should make files that load";
}

// Anything but a regular file reads as unreadable at once: opening a FIFO for reading used to
// wait for a writer, before the window ever showed.
TEST(SettingsLoad, AFifoOrADeviceIsUnreadableAndNeverWaitedOn) {
  kvtest::TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::vector<fs::path> paths = {dir / "fifo"};
  // A device that never ends, where the system lets us make one.
  if (mknod((dir / "zero").c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0)
    paths.push_back(dir / "zero");

  for (const fs::path& path : paths) {
    SCOPED_TRACE(path.filename().string());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(20);  // a hang ends the child instead of the suite
      PluginKeeperSettings settings;
      _exit(settings.load(path) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the load hung or crashed";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the load must fail";
  }
}

// After a failed load the object keeps its root name, forgets its entries and saves to the new
// path: that is how a fresh file gets written when none could be read.
TEST(SettingsLoad, FailedLoadTakesThePathAndDropsEntries) {
  kvtest::TempDir dir;
  kvtest::writeFile(dir / "first.txt", "<Mine a=\"1\"/>");
  PluginKeeperSettings settings;
  ASSERT_TRUE(settings.load(dir / "first.txt"));
  EXPECT_FALSE(settings.load(dir / "missing.txt"));
  EXPECT_EQ(settings.get("a"), "");
  settings.set("b", "2");
  ASSERT_TRUE(settings.save());
  EXPECT_EQ(kvtest::readFile(dir / "missing.txt"), kDeclaration + "<Mine b=\"2\"/>\n");
  EXPECT_EQ(kvtest::readFile(dir / "first.txt"), "<Mine a=\"1\"/>");
}

// A folder where the file should be opened fine but threw on the first read, which ended the
// installer at start: it is a file that cannot be read, and the folder stays as it was.
TEST(SettingsLoad, AFolderInThePlaceOfTheFileIsUnreadable) {
  kvtest::TempDir dir;
  fs::create_directories(dir / "PluginKeeperSettings.txt" / "inside");
  PluginKeeperSettings settings;
  EXPECT_FALSE(settings.load(dir / "PluginKeeperSettings.txt"));
  settings.set("VST3_Path", "/somewhere");
  EXPECT_FALSE(settings.save());
  EXPECT_TRUE(fs::is_directory(dir / "PluginKeeperSettings.txt" / "inside"));
}

// Rewriting in place lost every folder when the write failed half way (a full disk): the next
// start read a truncated file as missing and replaced it with defaults.
TEST(SettingsSave, FailedWriteLeavesTheOldFileIntact) {
  kvtest::TempDir dir;
  fs::path file = dir / "PluginKeeperSettings.txt";
  const std::string old = kDeclaration + "<Plugin_Keeper_Settings VST3_Path=\"/keep/me\"/>\n";
  kvtest::writeFile(file, old);
  PluginKeeperSettings settings;
  ASSERT_TRUE(settings.load(file));
  settings.set("CLAP_Path", std::string(4096, 'x'));

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child may only fail its write: no signal, and a file limit far below the new text.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(settings.save() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "save must report the failed write";
  EXPECT_EQ(kvtest::readFile(file), old);
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"PluginKeeperSettings.txt"});
}

// A save killed before its rename left its temporary file for good. The next save takes away
// those of processes that are gone, and nothing else.
TEST(SettingsSave, RemovesTemporaryFilesOfSavesThatDied) {
  kvtest::TempDir dir;
  pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0)
    _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone);
  const std::string alive = std::to_string(getppid());
  const std::string mine = std::to_string(getpid());
  const std::set<std::string> kept = {
      ".PluginKeeperSettings.txt." + alive + ".0",   // may be saving right now
      ".PluginKeeperSettings.txt." + mine + ".7",    // this process's own name
      ".PluginKeeperSettings.txt." + dead + ".x",    // not the pattern
      ".PluginKeeperSettings.txt.." + dead,          // not the pattern
      ".Other.txt." + dead + ".0",                   // another file's
      "PluginKeeperSettings.txt." + dead + ".0",     // not hidden: not ours
  };
  for (const std::string& name : kept)
    kvtest::writeFile(dir / name, "x");
  kvtest::writeFile(dir / (".PluginKeeperSettings.txt." + dead + ".0"), "<R a=\"half");
  kvtest::writeFile(dir / (".PluginKeeperSettings.txt." + dead + ".12"), "");

  ASSERT_TRUE(settingsFor(dir / "PluginKeeperSettings.txt", {{"VST3_Path", "/x"}}).save());

  std::set<std::string> expected = kept;
  expected.insert("PluginKeeperSettings.txt");
  EXPECT_EQ(namesIn(dir.path()), expected);
}

TEST(SettingsSave, FolderThatIsAFileFailsAndStaysUntouched) {
  kvtest::TempDir dir;
  kvtest::writeFile(dir / "Music" / "Kelvane", "not a folder");
  PluginKeeperSettings settings =
      settingsFor(dir / "Music" / "Kelvane" / "PluginKeeperSettings.txt", {{"VST3_Path", "/x"}});
  EXPECT_FALSE(settings.save());
  EXPECT_EQ(kvtest::readFile(dir / "Music" / "Kelvane"), "not a folder");
  EXPECT_EQ(namesIn(dir / "Music"), std::set<std::string>{"Kelvane"});
}

TEST(SettingsSave, ThroughALinkReplacesTheTargetAndKeepsTheLink) {
  kvtest::TempDir dir;
  fs::create_directories(dir / "Music" / "Kelvane");
  fs::path link = dir / "Music" / "Kelvane" / "PluginKeeperSettings.txt";
  fs::path target = dir / "dotfiles" / "settings.txt";
  kvtest::writeFile(target, "<Plugin_Keeper_Settings VST3_Path=\"/old\"/>");
  ASSERT_EQ(chmod(target.c_str(), 0604), 0);
  fs::create_symlink("../../dotfiles/settings.txt", link);

  PluginKeeperSettings settings;
  ASSERT_TRUE(settings.load(link));
  settings.set("VST3_Path", "/new");
  ASSERT_TRUE(settings.save());

  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "../../dotfiles/settings.txt");
  EXPECT_EQ(kvtest::readFile(target),
            kDeclaration + "<Plugin_Keeper_Settings VST3_Path=\"/new\"/>\n");
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604u) << "the replaced file keeps its mode";
  EXPECT_EQ(namesIn(dir / "dotfiles"), std::set<std::string>{"settings.txt"});
}

// What stands at a path, to tell afterwards that nothing there changed: its kind, node and
// device numbers, mode, and its bytes or names.
struct Snapshot {
  bool exists = false;
  struct stat info {};
  std::string contents;

  static Snapshot of(const fs::path& path) {
    Snapshot snapshot;
    snapshot.exists = lstat(path.c_str(), &snapshot.info) == 0;
    if (snapshot.exists && S_ISREG(snapshot.info.st_mode))
      snapshot.contents = kvtest::readFile(path);
    if (snapshot.exists && S_ISDIR(snapshot.info.st_mode))
      for (const std::string& name : namesIn(path))
        snapshot.contents += name + "\n";
    if (snapshot.exists && S_ISLNK(snapshot.info.st_mode))
      snapshot.contents = fs::read_symlink(path).string();
    return snapshot;
  }
  bool operator==(const Snapshot& other) const {
    return exists == other.exists && info.st_ino == other.info.st_ino && info.st_dev == other.info.st_dev &&
           info.st_mode == other.info.st_mode && info.st_rdev == other.info.st_rdev && contents == other.contents;
  }
};

// Makes a socket node at `path`, as a program listening there would leave it.
bool makeSocket(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path)
    return false;
  path.native().copy(address.sun_path, path.native().size());
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  const bool made = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0)
    close(fd);
  return made;
}

// A run without a display saves the settings at start: with the path a link to a device node,
// the save turned the node into a regular file (as root, a link to /dev/null would have replaced
// the system's /dev/null), and a file the user had made read-only was replaced all the same.
// Whatever is not a regular file the user may write stays exactly as it was, link included.
TEST(SettingsSave, NeverReplacesWhatIsNotTheUsersRegularFile) {
  struct Row {
    const char* name;
    // Makes the thing at `path` (the target that a link at the settings path names); false when
    // it cannot be made here, with the reason in `why`.
    bool (*make)(const fs::path& path, std::string& why);
    bool throughLink;
  };
  const Row rows[] = {
      {"a link to a character device",
       [](const fs::path& path, std::string& why) {
         if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
           return true;
         // Without the right to make a node, a link to the real /dev/null is harmless: such a
         // user could never replace it. As root it would be the very fault, so it is not tried.
         if (getuid() != 0) {
           fs::create_symlink("/dev/null", path);
           return true;
         }
         why = "this root may not make device nodes (no CAP_MKNOD)";
         return false;
       },
       true},
      {"a FIFO", [](const fs::path& path, std::string&) { return mkfifo(path.c_str(), 0666) == 0; }, false},
      {"a link to a FIFO", [](const fs::path& path, std::string&) { return mkfifo(path.c_str(), 0666) == 0; }, true},
      {"a socket", [](const fs::path& path, std::string&) { return makeSocket(path); }, false},
      {"a folder",
       [](const fs::path& path, std::string&) {
         kvtest::writeFile(path / "inside", "x");
         return true;
       },
       false},
      {"a read-only file",
       [](const fs::path& path, std::string&) {
         kvtest::writeFile(path, "<Plugin_Keeper_Settings VST3_Path=\"/mine\"/>");
         return chmod(path.c_str(), 0444) == 0;
       },
       false},
      {"a link to a read-only file",
       [](const fs::path& path, std::string&) {
         kvtest::writeFile(path, "<Plugin_Keeper_Settings VST3_Path=\"/mine\"/>");
         return chmod(path.c_str(), 0444) == 0;
       },
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    kvtest::TempDir dir;
    const fs::path folder = dir / "Music" / "Kelvane";
    fs::create_directories(folder);
    const fs::path file = folder / "PluginKeeperSettings.txt";
    const fs::path thing = row.throughLink ? dir / "elsewhere" : file;
    std::string why;
    if (!row.make(thing, why)) {
      ASSERT_FALSE(why.empty()) << "the case could not be set up";
      std::cout << "[ SKIPPED  ] " << row.name << ": " << why << "\n";
      continue;
    }
    if (row.throughLink)
      fs::create_symlink(thing, file);
    const Snapshot atPath = Snapshot::of(file);
    const Snapshot atThing = Snapshot::of(thing);
    const std::set<std::string> names = namesIn(folder);

    PluginKeeperSettings settings = settingsFor(file, {{"VST3_Path", "/new"}});
    EXPECT_FALSE(settings.save());

    EXPECT_TRUE(Snapshot::of(file) == atPath) << "the settings path changed";
    EXPECT_TRUE(Snapshot::of(thing) == atThing) << "what it names changed";
    EXPECT_EQ(namesIn(folder), names) << "a temporary file was left behind";
  }
}

TEST(SettingsPaths, FollowHome) {
  struct Row {
    std::optional<std::string> home;
    fs::path settingsFile;
    fs::path product;
    fs::path presets;
  };
  const Row rows[] = {
      {"/home/ann", "/home/ann/Music/Kelvane/PluginKeeperSettings.txt",
       "/home/ann/Music/Kelvane/Cindervale", "/home/ann/Music/Kelvane/Cindervale/Presets"},
      {"/home/ann/", "/home/ann/Music/Kelvane/PluginKeeperSettings.txt",
       "/home/ann/Music/Kelvane/Cindervale", "/home/ann/Music/Kelvane/Cindervale/Presets"},
      {"rel", "rel/Music/Kelvane/PluginKeeperSettings.txt", "rel/Music/Kelvane/Cindervale",
       "rel/Music/Kelvane/Cindervale/Presets"},
      {std::nullopt, "", "", ""},
      {"", "", "", ""},
  };
  for (const Row& row : rows) {
    kvtest::ScopedEnv home("HOME", row.home);
    const char* label = row.home ? row.home->c_str() : "(unset)";
    EXPECT_EQ(PluginKeeperSettings::defaultFile(), row.settingsFile) << label;
    EXPECT_EQ(kvclap::productRoot("Cindervale"), row.product) << label;
    EXPECT_EQ(kvclap::presetRoot("Cindervale"), row.presets) << label;
  }
}

TEST(SettingsPaths, WithoutHomeNothingIsReadOrWritten) {
  kvtest::TempDir dir;
  kvtest::ScopedWorkingFolder cwd(dir.path());
  kvtest::writeFile(dir / "PluginKeeperSettings.txt", "<R a=\"1\"/>");
  const std::optional<std::string> homes[] = {std::nullopt, ""};
  for (const std::optional<std::string>& value : homes) {
    kvtest::ScopedEnv home("HOME", value);
    PluginKeeperSettings settings;
    EXPECT_FALSE(settings.load(PluginKeeperSettings::defaultFile()));
    settings.set("VST3_Path", ".vst3");
    EXPECT_FALSE(settings.save());
  }
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"PluginKeeperSettings.txt"});
  EXPECT_EQ(kvtest::readFile(dir / "PluginKeeperSettings.txt"), "<R a=\"1\"/>");
}

}  // namespace
