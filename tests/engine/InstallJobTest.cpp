// The install job and its script runner against the real /bin/sh and real archives, under a
// temporary HOME and TMPDIR. Faults come from structure (a regular file where a folder must go,
// a file-size limit in a forked child, an oversized environment), since the tests run as root.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/InstallJob.h"
#include "engine/InstallJobInternal.h"
#include "engine/kv_Paths.h"
#include "platform/FileLock.h"
#include "platform/Platform.h"
#include "support/TestSupport.h"
#include "support/ZipWriter.h"

namespace {

namespace fs = std::filesystem;
using kvinstaller::InstallItem;
using kvinstaller::InstallResult;
using kvinstaller::InstallStatus;

// A fresh HOME and TMPDIR for every test.
class InstallJobTest : public ::testing::Test {
 public:
  InstallJobTest()
      : home_((fs::create_directories(root_ / "home"), root_ / "home")),
        tmp_((fs::create_directories(root_ / "tmp"), root_ / "tmp")),
        homeEnv_("HOME", home_.string()),
        tmpEnv_("TMPDIR", tmp_.string()) {}

  InstallItem vst3Item() const {
    return {"vst3.zip", kvtest::payloadFile("vst3.zip"), home_ / ".vst3" / "Cindervale.vst3", "Cindervale.vst3", {}};
  }
  InstallItem clapItem() const {
    return {"clap.zip", kvtest::payloadFile("clap.zip"), home_ / ".clap" / "Cindervale.clap", "Cindervale.clap", {}};
  }
  InstallItem presetsItem() const {
    return {"presets.zip", kvtest::payloadFile("presets.zip"), presetFolder(), "", {fs::path("User") / "Default.kvpreset"}};
  }
  fs::path presetFolder() const { return home_ / "Presets"; }
  fs::path userPreset() const { return presetFolder() / "User" / "Default.kvpreset"; }

  // Staging folders left under TMPDIR.
  std::vector<fs::path> stagingFolders() const {
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(tmp_))
      if (entry.path().filename().string().rfind("kv_installer2.", 0) == 0)
        found.push_back(entry.path());
    return found;
  }

  // Files in `folder` whose names show a leftover copy or temporary file of the job.
  static std::vector<fs::path> preserveLeftovers(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const std::string& name : kvtest::namesIn(folder)) {
      for (const char* mark : {".kvkeep.", ".kvcopy.", ".kvrestore.", ".kvpart"})
        if (name.find(mark) != std::string::npos)
          found.push_back(folder / name);
    }
    return found;
  }

  kvtest::TempDir root_;
  fs::path home_;
  fs::path tmp_;
  kvtest::ScopedEnv homeEnv_;
  kvtest::ScopedEnv tmpEnv_;
};

// A "mkdir" first on the search path that keeps the words that the shell running it was started
// with (its parent's command line) and runs the real one: the script's first command for each
// bundle, so the words of the first call are those of the whole install.
class ShellWords {
 public:
  explicit ShellWords(const fs::path& folder) : log_(folder / "words") {
    kvtest::writeFile(folder / "bin" / "mkdir", "#!/bin/sh\n[ -e '" + log_.string() + "' ] || cat /proc/$PPID/cmdline > '" +
                                                    log_.string() + "'\nexec /bin/mkdir \"$@\"\n");
    fs::permissions(folder / "bin" / "mkdir", fs::perms::owner_all);
  }

  std::string searchPath() const { return (log_.parent_path() / "bin").string() + ":" + getenv("PATH"); }
  std::vector<std::string> words() const {
    std::vector<std::string> words;
    const std::string line = kvtest::readFile(log_);
    for (std::size_t start = 0; start < line.size();) {
      const std::size_t end = line.find('\0', start);
      words.push_back(line.substr(start, end - start));
      start = end == std::string::npos ? line.size() : end + 1;
    }
    return words;
  }

 private:
  fs::path log_;
};

// One bundle as the job hands it to the script: its place, its staged copy, and the copies
// earlier runs set aside beside it.
struct ScriptBundle {
  fs::path place;
  fs::path staged;
  std::vector<fs::path> earlier = {};
};

// The exact words the job starts the shell with: the script, then each bundle's words.
std::vector<std::string> expectedWords(const fs::path& staging, const std::vector<ScriptBundle>& bundles) {
  std::vector<std::string> words = {"/bin/sh", (staging / "install.sh").string()};
  for (const auto& [place, staged, earlier] : bundles) {
    std::string asideName(1, '.');  // appended, not "." + name: g++ 12 warns falsely on that form
    asideName += place.filename().string() + ".kvaside.XXXXXXXXXX";
    const fs::path aside = place.parent_path() / asideName;
    words.insert(words.end(), {place.parent_path().string(), place.string(), staged.string(), aside.string(),
                               std::to_string(earlier.size())});
    for (const fs::path& copy : earlier)
      words.push_back(copy.string());
  }
  return words;
}

TEST_F(InstallJobTest, InstallsEveryFormatScriptItemsBeforeDirectItems) {
  // The presets go inside the VST3 bundle's folder and come first in the list: had they been
  // unpacked before the script ran, its "rm -rf" of the bundle would have taken them away.
  InstallItem presets = presetsItem();
  presets.destination = vst3Item().destination / "Presets";
  std::vector<InstallItem> items = {presets, vst3Item(), clapItem()};

  ShellWords shell(root_ / "words");
  kvtest::ScopedEnv path("PATH", shell.searchPath());
  int starts = 0;
  bool bundleThereAtStart = true;
  fs::path staging;
  InstallResult result = kvinstaller::runInstall(items, [&] {
    ++starts;
    ASSERT_EQ(stagingFolders().size(), 1u);
    staging = stagingFolders()[0];
    bundleThereAtStart = fs::exists(vst3Item().destination);
    // The script is the fixed one; the paths reach it only as words.
    EXPECT_EQ(kvtest::readFile(staging / "install.sh"), kvtest::readFile(KV_INSTALL_SCRIPT));
  });

  EXPECT_EQ(shell.words(), expectedWords(staging, {
                                                     {vst3Item().destination, staging / "vst3" / "Cindervale.vst3"},
                                                     {clapItem().destination, staging / "clap" / "Cindervale.clap"},
                                                 }));
  EXPECT_EQ(result.status, InstallStatus::Succeeded);
  EXPECT_EQ(result.message, "");
  EXPECT_EQ(starts, 1);
  EXPECT_FALSE(bundleThereAtStart) << "onStart must come before the script changes anything";
  EXPECT_TRUE(stagingFolders().empty());

  fs::path library = vst3Item().destination / "Contents" / "x86_64-linux" / "Cindervale.so";
  ASSERT_TRUE(fs::is_regular_file(library));
  EXPECT_EQ(fs::status(library).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_TRUE(fs::is_regular_file(clapItem().destination));
  EXPECT_NE(kvtest::readFile(clapItem().destination).find("com.kelvane.version="), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(presets.destination / "User" / "Default.kvpreset"));
  EXPECT_TRUE(fs::is_directory(presets.destination / "Factory" / "Basics"));
}

TEST_F(InstallJobTest, PresetsAloneKeepTheUsersPresetAndMakeNoStagingFolder) {
  const std::string userBytes = "my own sound\n\\ and bytes \x01\x02\n";
  kvtest::writeFile(userPreset(), userBytes);

  int starts = 0;
  InstallResult result = kvinstaller::runInstall({presetsItem()}, [&] {
    ++starts;
    EXPECT_TRUE(stagingFolders().empty());
    EXPECT_FALSE(fs::exists(presetFolder() / "Factory")) << "onStart comes before the unpacking";
  });

  EXPECT_EQ(result.status, InstallStatus::Succeeded);
  EXPECT_EQ(result.message, "");
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(fs::is_directory(presetFolder() / "Factory" / "Basics"));
  EXPECT_EQ(kvtest::readFile(userPreset()), userBytes);
  EXPECT_TRUE(preserveLeftovers(userPreset().parent_path()).empty());
  EXPECT_TRUE(stagingFolders().empty());
}

TEST_F(InstallJobTest, ReplacesWhateverStoodAtTheBundlePath) {
  kvtest::writeFile(vst3Item().destination / "Contents" / "old.so", "old");
  kvtest::writeFile(clapItem().destination / "inside", "a folder where the file goes");

  InstallResult result = kvinstaller::runInstall({vst3Item(), clapItem()}, {});

  ASSERT_EQ(result.status, InstallStatus::Succeeded) << result.message;
  EXPECT_FALSE(fs::exists(vst3Item().destination / "Contents" / "old.so"));
  EXPECT_TRUE(fs::is_regular_file(vst3Item().destination / "Contents" / "x86_64-linux" / "Cindervale.so"));
  EXPECT_TRUE(fs::is_regular_file(clapItem().destination));
}

TEST_F(InstallJobTest, OnlyCopiesSetAsideByEarlierRunsAreRemoved) {
  // Folders and files beside the plug-ins, and whether an install removes them. The script used
  // to remove whatever matched "Cindervale.vst3.kvold.??????" and deleted a user's folder.
  const fs::path vst3Folder = home_ / ".vst3";
  const fs::path clapFolder = home_ / ".clap";
  const std::pair<fs::path, bool> cases[] = {
      {vst3Folder / "Cindervale.vst3.kvold.backup", false},
      {vst3Folder / "Cindervale.vst3.kvnew.backup", false},
      {clapFolder / "Cindervale.clap.kvold.backup", false},
      {vst3Folder / ".Cindervale.vst3.kvaside.backup", false},      // too short
      {vst3Folder / ".Cindervale.vst3.kvaside.my-notes.1", false},  // not what mktemp writes
      {vst3Folder / "Cindervale.vst3.kvaside.Ab12Cd34Ef", false},   // not hidden
      {vst3Folder / ".Cindervale.clap.kvaside.Ab12Cd34Ef", false},  // another plug-in's name
      {vst3Folder / ".Cindervale.vst3.kvaside.Ab12Cd34Ef", true},
      {vst3Folder / ".Cindervale.vst3.kvaside.0123456789", true},
      {clapFolder / ".Cindervale.clap.kvaside.zZ09aA18bB", true},
  };
  for (const auto& [path, setAside] : cases) {
    if (path.filename().string().find("clap") != std::string::npos)
      kvtest::writeFile(path, "a file");
    else
      kvtest::writeFile(path / "Contents" / "my-notes.txt", "the user's notes");
  }

  ShellWords shell(root_ / "words");
  kvtest::ScopedEnv searchPath("PATH", shell.searchPath());
  InstallResult result = kvinstaller::runInstall({vst3Item(), clapItem()}, {});

  ASSERT_EQ(result.status, InstallStatus::Succeeded) << result.message;
  EXPECT_EQ(result.message, "");
  const std::vector<std::string> words = shell.words();
  for (const auto& [path, setAside] : cases) {
    SCOPED_TRACE(path.filename().string());
    EXPECT_NE(fs::exists(fs::symlink_status(path)), setAside);
    EXPECT_EQ(std::find(words.begin(), words.end(), path.string()) != words.end(), setAside);
  }
  EXPECT_TRUE(fs::is_regular_file(vst3Item().destination / "Contents" / "x86_64-linux" / "Cindervale.so"));
  EXPECT_TRUE(fs::is_regular_file(clapItem().destination));
}

TEST_F(InstallJobTest, ScriptCarriesHostilePathsUnchanged) {
  // A quote, a command substitution, a backslash and a line feed in one folder name.
  const std::string folder = "it's $(touch pwned) back\\slash\nline two";
  InstallItem clap = clapItem();
  clap.destination = home_ / folder / "Cindervale.clap";

  ShellWords shell(root_ / "words");
  kvtest::ScopedEnv path("PATH", shell.searchPath());
  fs::path staging;
  InstallResult result = kvinstaller::runInstall({clap}, [&] { staging = stagingFolders().at(0); });

  ASSERT_EQ(result.status, InstallStatus::Succeeded) << result.message;
  EXPECT_EQ(shell.words(), expectedWords(staging, {{clap.destination, staging / "clap" / "Cindervale.clap"}}));

  // The shell made exactly that folder and ran nothing from the name.
  EXPECT_TRUE(fs::is_regular_file(home_ / folder / "Cindervale.clap"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
  EXPECT_FALSE(fs::exists(home_ / "pwned"));
}

TEST_F(InstallJobTest, PathsThatLookLikeOptionsAreNotReadAsOptions) {
  // A folder setting such as "-rf" must reach mkdir, rm and mv as a path.
  kvtest::ScopedWorkingFolder inHome(home_);
  InstallItem clap = clapItem();
  clap.destination = fs::path("-rf") / "-v" / "Cindervale.clap";
  kvtest::writeFile(home_ / "-rf" / "-v" / "Cindervale.clap" / "old", "old bundle");

  InstallResult result = kvinstaller::runInstall({clap}, {});

  ASSERT_EQ(result.status, InstallStatus::Succeeded) << result.message;
  EXPECT_TRUE(fs::is_regular_file(home_ / "-rf" / "-v" / "Cindervale.clap"));
}

TEST_F(InstallJobTest, ABundleOfManyFilesWithLongNamesInstalls) {
  // The script once got every file of the bundle as a word: about 20,000 names of a sample
  // library passed the system's limit on a command line, and the install could not start.
  constexpr int kFiles = 20000;
  const std::string folder = "Cindervale.vst3/Contents/Resources/Samples/";
  kvtest::ZipWriter zip;
  zip.file("Cindervale.vst3/Contents/x86_64-linux/Cindervale.so", "library", 0100755);
  for (int i = 0; i < kFiles; ++i)
    zip.file(folder + "a sample with the long name a sound library gives it, number " + std::to_string(i) +
                 ".wav",
             std::to_string(i));
  InstallItem vst3 = vst3Item();
  vst3.archive = root_ / "many.zip";
  zip.write(vst3.archive);

  const InstallResult result = kvinstaller::runInstall({vst3}, {});

  ASSERT_EQ(result.status, InstallStatus::Succeeded) << result.message.substr(0, 300);
  const fs::path samples = vst3.destination / "Contents" / "Resources" / "Samples";
  EXPECT_EQ(std::distance(fs::directory_iterator(samples), fs::directory_iterator()), kFiles);
  EXPECT_EQ(kvtest::readFile(samples / "a sample with the long name a sound library gives it, number 19999.wav"),
            "19999");
}

// Rows that run the whole job and look at its result, its onStart calls and the disk.
struct JobCase {
  const char* name;
  // Prepares the disk and returns the items; may set `expected` when the text comes from the
  // system (a reason, extractZip's own message).
  std::function<std::vector<InstallItem>(InstallJobTest&, std::string& expected)> setUp;
  InstallStatus status;
  std::string message;  // used when setUp leaves `expected` empty
  int starts;
  std::function<void(InstallJobTest&)> check;  // further checks on the disk, may be empty
};

// extractZip's own message for `archive`, so that the job is seen to pass it on unchanged.
std::string extractMessage(const fs::path& archive, const fs::path& scratch) {
  std::string error;
  EXPECT_FALSE(kvinstaller::platform::extractZip(archive, scratch, error));
  EXPECT_FALSE(error.empty());
  return error;
}

TEST_F(InstallJobTest, EachRoadGivesItsMessageAndStartsOnlyWhenItChangesFolders) {
  const std::vector<JobCase> cases = {
      {"empty list", [](InstallJobTest&, std::string&) { return std::vector<InstallItem>{}; },
       InstallStatus::Succeeded, "", 1, {}},
      {"staging folder cannot be made",
       [](InstallJobTest& t, std::string& expected) {
         // TMPDIR naming a regular file makes the temporary-folder query fail.
         fs::path notAFolder = t.root_ / "tmpfile";
         kvtest::writeFile(notAFolder, "x");
         setenv("TMPDIR", notAFolder.c_str(), 1);
         std::string reason;
         EXPECT_TRUE(kvinstaller::platform::makeStagingDirectory(reason).path().empty());
         expected = "Could not create a staging folder: " + reason;
         return std::vector<InstallItem>{t.presetsItem(), t.vst3Item()};
       },
       InstallStatus::Failed, "", 0,
       [](InstallJobTest& t) { EXPECT_FALSE(fs::exists(t.presetFolder())); }},
      {"script archive cannot be unpacked",
       [](InstallJobTest& t, std::string& expected) {
         InstallItem vst3 = t.vst3Item();
         vst3.archive = t.root_ / "missing" / "vst3.zip";
         expected = extractMessage(vst3.archive, t.root_ / "scratch");
         return std::vector<InstallItem>{vst3, t.clapItem()};
       },
       InstallStatus::Failed, "", 0,
       [](InstallJobTest& t) { EXPECT_FALSE(fs::exists(t.clapItem().destination)); }},
      {"archive lacks the bundle",
       [](InstallJobTest& t, std::string&) {
         InstallItem vst3 = t.vst3Item();
         vst3.archive = kvtest::payloadFile("clap.zip");
         return std::vector<InstallItem>{t.clapItem(), vst3};
       },
       InstallStatus::Failed, "vst3.zip does not contain Cindervale.vst3", 0,
       [](InstallJobTest& t) { EXPECT_FALSE(fs::exists(t.clapItem().destination)); }},
      {"destination parent under a regular file: mkdir -p fails, earlier bundle stays",
       [](InstallJobTest& t, std::string& expected) {
         // The backslash pins printf in fail(): dash's echo would turn "\n" into a line feed.
         kvtest::writeFile(t.home_ / "plain\\new KV_INSTALL_OK", "a file where a folder must go");
         InstallItem clap = t.clapItem();
         clap.destination = t.home_ / "plain\\new KV_INSTALL_OK" / "sub" / "Cindervale.clap";
         expected = "Could not install to " + (t.home_ / "plain\\new KV_INSTALL_OK" / "sub").string();
         return std::vector<InstallItem>{t.presetsItem(), t.vst3Item(), clap};
       },
       InstallStatus::Failed, "", 1,
       [](InstallJobTest& t) {
         EXPECT_TRUE(fs::is_directory(t.vst3Item().destination / "Contents"));
         EXPECT_FALSE(fs::exists(t.presetFolder())) << "direct items never run after a failed script";
       }},
      {"failed folder whose name holds the success marker on a line of its own",
       [](InstallJobTest& t, std::string& expected) {
         // Nothing was installed although the name holds a line that reads like the marker; the
         // message names the whole folder, not the part before the line feed.
         kvtest::writeFile(t.home_ / "plain", "a file where a folder must go");
         InstallItem clap = t.clapItem();
         clap.destination = t.home_ / "plain" / "x\nKV_INSTALL_OK" / "Cindervale.clap";
         expected = "Could not install to " + (t.home_ / "plain" / "x\nKV_INSTALL_OK").string();
         return std::vector<InstallItem>{clap};
       },
       InstallStatus::Failed, "", 1, {}},
      {"shell cannot be started",
       [](InstallJobTest& t, std::string&) {
         // An environment string over the kernel's limit for one argument makes exec fail.
         setenv("KV_TEST_OVERSIZED", std::string(200 * 1024, 'x').c_str(), 1);
         return std::vector<InstallItem>{t.clapItem()};
       },
       InstallStatus::Failed, "Could not start /bin/sh: " + std::system_category().message(E2BIG) + ".", 1,
       [](InstallJobTest& t) {
         unsetenv("KV_TEST_OVERSIZED");
         EXPECT_FALSE(fs::exists(t.clapItem().destination));
       }},
      {"the script is killed",
       [](InstallJobTest& t, std::string&) {
         // An "mv" first on the search path that kills the shell running it, as the
         // out-of-memory killer or a user's kill would. It used to read as a refused elevation.
         kvtest::writeFile(t.root_ / "bin" / "mv", "#!/bin/sh\nkill -KILL $PPID\n");
         fs::permissions(t.root_ / "bin" / "mv", fs::perms::owner_all);
         setenv("PATH", ((t.root_ / "bin").string() + ":" + getenv("PATH")).c_str(), 1);
         return std::vector<InstallItem>{t.clapItem()};
       },
       InstallStatus::Failed, "The install script stopped: killed by signal 9 (SIGKILL).", 1,
       [](InstallJobTest& t) {
         std::string path = getenv("PATH");
         setenv("PATH", path.substr(path.find(':') + 1).c_str(), 1);
         EXPECT_FALSE(fs::exists(t.clapItem().destination));
       }},
      {"direct archive cannot be unpacked",
       [](InstallJobTest& t, std::string& expected) {
         InstallItem presets = t.presetsItem();
         presets.archive = t.root_ / "missing" / "presets.zip";
         expected = extractMessage(presets.archive, t.root_ / "scratch");
         return std::vector<InstallItem>{presets, t.clapItem()};
       },
       InstallStatus::Failed, "", 1,
       [](InstallJobTest& t) { EXPECT_TRUE(fs::is_regular_file(t.clapItem().destination)); }},
  };

  for (const JobCase& row : cases) {
    SCOPED_TRACE(row.name);
    fs::remove_all(home_);
    fs::create_directories(home_);
    setenv("TMPDIR", tmp_.c_str(), 1);
    std::string expected;
    std::vector<InstallItem> items = row.setUp(*this, expected);
    if (expected.empty())
      expected = row.message;

    int starts = 0;
    InstallResult result = kvinstaller::runInstall(items, [&] { ++starts; });

    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.message, expected);
    EXPECT_EQ(starts, row.starts);
    setenv("TMPDIR", tmp_.c_str(), 1);
    EXPECT_TRUE(stagingFolders().empty());
    if (row.check)
      row.check(*this);
  }
}

TEST_F(InstallJobTest, AFailureNamesTheWholePathWhateverItHolds) {
  // The message used to end at the first line feed of the path, and so named another folder;
  // the part after it could even read like a failure line of its own.
  const std::pair<const char*, std::string> cases[] = {
      {"a line feed", "x\ny"},
      {"the success marker on a line of its own", "x\nKV_INSTALL_OK\n"},
      {"a failure line that names the first place", "x\nKV_INSTALL_FAILED: 0"},
      {"the failure marker with a path after it", "x KV_INSTALL_FAILED: /elsewhere\nz"},
  };
  for (const auto& [what, folder] : cases) {
    SCOPED_TRACE(what);
    fs::remove_all(home_);
    kvtest::writeFile(home_ / "plain", "a file where a folder must go");
    InstallItem clap = clapItem();
    clap.destination = home_ / "plain" / folder / "Cindervale.clap";

    // The VST3 bundle comes first, so that the failing folder is not the first in the list.
    InstallResult result = kvinstaller::runInstall({vst3Item(), clap}, {});

    EXPECT_EQ(result.status, InstallStatus::Failed);
    EXPECT_EQ(result.message, "Could not install to " + (home_ / "plain" / folder).string());
    EXPECT_TRUE(fs::is_directory(vst3Item().destination / "Contents"));
  }
}

// Script texts run by the real shell through the runner, and what the job makes of their
// output.
TEST(ScriptRunner, OutputDecidesTheResult) {
  struct Case {
    const char* name;
    std::string script;
    std::string stopped;  // runShellScript's error, empty when the shell exited
    bool succeeded;    // the marker is there as a line of its own
    std::string message;  // describeScriptFailure, when it did not succeed
  };
  // The places the failure lines below stand for, by number.
  const std::vector<fs::path> places = {"/home/u/.clap/Cindervale.clap", "/x y", "/p/x\nKV_INSTALL_OK"};
  const Case cases[] = {
      {"prints nothing", "", "", false, "The install script did not run."},
      {"marker counts whatever the exit status", "echo KV_INSTALL_OK\nexit 3\n", "", true, ""},
      {"marker as the last line without a line feed", "echo start\nprintf KV_INSTALL_OK\n", "", true, ""},
      {"exit 0 without the marker", "echo done\nexit 0\n", "", false, "The install script failed: done\n"},
      {"marker inside a longer line", "echo xKV_INSTALL_OK\necho KV_INSTALL_OK_\n", "", false,
       "The install script failed: xKV_INSTALL_OK\nKV_INSTALL_OK_\n"},
      {"standard error is captured too", "echo oops >&2\nexit 0\n", "", false,
       "The install script failed: oops\n"},
      {"failure line after the move command's words",
       "echo \"mv: cannot move 'a' to 'b': No space left\"\n"
       "printf '%s\\n' 'KV_INSTALL_FAILED: 0' 'KV_INSTALL_FAILED: 1'\n"
       "exit 1\n",
       "", false, "Could not install to /home/u/.clap/Cindervale.clap"},
      {"a command's words quote a path that holds the marker as a line",
       "printf '%s\\n' \"mv: cannot move '/p/x\nKV_INSTALL_OK'\" 'KV_INSTALL_FAILED: 2'\n", "", false,
       "Could not install to /p/x\nKV_INSTALL_OK"},
      {"failure line without a line feed", "printf 'KV_INSTALL_FAILED: 1'\n", "", false, "Could not install to /x y"},
      {"a number past the places", "printf '%s\\n' 'KV_INSTALL_FAILED: 3'\n", "", false,
       "The install script failed: KV_INSTALL_FAILED: 3\n"},
      {"a number too big for any count", "printf '%s\\n' 'KV_INSTALL_FAILED: 99999999999999999999999'\n", "", false,
       "The install script failed: KV_INSTALL_FAILED: 99999999999999999999999\n"},
      {"a path where the number goes", "printf '%s\\n' 'KV_INSTALL_FAILED: /x y'\n", "", false,
       "The install script failed: KV_INSTALL_FAILED: /x y\n"},
      {"a number followed by more", "printf '%s\\n' 'KV_INSTALL_FAILED: 1 and more'\n", "", false,
       "The install script failed: KV_INSTALL_FAILED: 1 and more\n"},
      {"a signed number", "printf '%s\\n' 'KV_INSTALL_FAILED: -1'\n", "", false,
       "The install script failed: KV_INSTALL_FAILED: -1\n"},
      {"ended by a signal", "echo KV_INSTALL_OK\nkill -KILL $$\n",
       "The install script stopped: killed by signal 9 (SIGKILL).", true, ""},
      {"ended by another signal", "kill -TERM $$\n",
       "The install script stopped: killed by signal 15 (SIGTERM).", false, "The install script did not run."},
  };

  kvtest::TempDir dir;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    fs::path script = dir / "script.sh";
    kvtest::writeFile(script, row.script);
    std::string output;
    std::string error;
    int starts = 0;
    EXPECT_EQ(kvinstaller::platform::runShellScript(script, {}, output, error, [&] { ++starts; }), row.stopped.empty());
    EXPECT_EQ(error, row.stopped);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(kvinstaller::hasSuccessMarker(output), row.succeeded) << output;
    if (!row.succeeded) {
      EXPECT_EQ(kvinstaller::describeScriptFailure(output, places), row.message);
    }
  }
}

TEST(ScriptRunner, KeepsTheCallersTextAndAwaitsWithSigchldIgnored) {
  // An installer started with SIGCHLD ignored must still learn how the shell ended.
  struct sigaction previous {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &previous), 0);

  kvtest::TempDir dir;
  kvtest::writeFile(dir / "script.sh", "echo KV_INSTALL_OK\n");
  std::string output = "kept\n";
  std::string error;
  const bool exited = kvinstaller::platform::runShellScript(dir / "script.sh", {}, output, error, {});

  sigaction(SIGCHLD, &previous, nullptr);
  EXPECT_TRUE(exited) << error;
  EXPECT_EQ(output, "kept\nKV_INSTALL_OK\n");
}

TEST(ScriptRunner, PipeIsCloseOnExecInTheInstaller) {
  // The script finds the installer's descriptors for its own output pipe and prints their
  // flags: a browser started during the install must not inherit them.
  kvtest::TempDir dir;
  kvtest::writeFile(dir / "script.sh",
                    "me=$(readlink /proc/$$/fd/1)\n"
                    "for fd in /proc/$PPID/fd/*; do\n"
                    "  if [ \"$(readlink \"$fd\")\" = \"$me\" ]; then\n"
                    "    grep '^flags:' /proc/$PPID/fdinfo/${fd##*/}\n"
                    "  fi\n"
                    "done\n");
  std::string output;
  std::string error;
  ASSERT_TRUE(kvinstaller::platform::runShellScript(dir / "script.sh", {}, output, error, {})) << error;

  int held = 0;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    std::string line = output.substr(start, end - start);
    start = end == std::string::npos ? output.size() : end + 1;
    ASSERT_EQ(line.rfind("flags:", 0), 0u) << output;
    unsigned long flags = std::stoul(line.substr(6), nullptr, 8);
    EXPECT_NE(flags & O_CLOEXEC, 0u) << line;
    ++held;
  }
  EXPECT_GE(held, 1) << output;
}

using kvtest::ChildOutcome;

// Runs `body` in a forked child whose file-size limit is `limit` bytes and returns what it
// reports. With `ignoreOversize`, a write past the limit fails with EFBIG; without, SIGXFSZ
// kills the child as a crash would.
ChildOutcome runInChild(rlim_t limit, bool ignoreOversize, const std::function<std::string()>& body) {
  return kvtest::runInChild([&] {
    if (ignoreOversize)
      signal(SIGXFSZ, SIG_IGN);
    struct rlimit current {};
    getrlimit(RLIMIT_FSIZE, &current);
    current.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &current);
    return body();
  });
}

// The job's result and onStart count as one text, for a child to report.
std::string describe(const InstallResult& result, int starts) {
  return std::to_string(static_cast<int>(result.status)) + "|" + std::to_string(starts) + "|" + result.message;
}

TEST_F(InstallJobTest, ScriptIsJudgedAfterItIsFlushed) {
  // A script longer than the file-size limit: the write fails part-way, and a truncated script
  // could run "rm -rf" without the "mv" that follows.
  kvtest::ZipWriter().file("Cindervale.clap", "tiny", 0100755).write(root_ / "clap.zip");
  InstallItem clap = clapItem();
  clap.archive = root_ / "clap.zip";
  fs::path deep = home_;
  for (int i = 0; i < 2; ++i)
    deep /= std::string(200, static_cast<char>('a' + i));
  clap.destination = deep / "Cindervale.clap";
  kvtest::writeFile(clap.destination, "the old plug-in");

  ChildOutcome outcome = runInChild(1024, true, [&] {
    int starts = 0;
    InstallResult result = kvinstaller::runInstall({clap}, [&] { ++starts; });
    return describe(result, starts);
  });

  ASSERT_TRUE(WIFEXITED(outcome.waitStatus));
  EXPECT_EQ(outcome.report, "2|0|Could not write the install script.");
  EXPECT_EQ(kvtest::readFile(clap.destination), "the old plug-in");
  EXPECT_TRUE(stagingFolders().empty());
}

// A presets archive whose user preset comes before a file too big for the limit below.
void writePresetsWithBigFile(const fs::path& archive) {
  kvtest::ZipWriter()
      .folder("User/")
      .file("User/Default.kvpreset", "factory default\n")
      .file("Factory/Big.kvpreset", std::string(256 * 1024, 'b'))
      .write(archive);
}

TEST_F(InstallJobTest, PreservedPresetSurvivesAFailedUnpack) {
  const std::string userBytes = std::string(20000, 'u') + "\n";
  kvtest::writeFile(userPreset(), userBytes);
  InstallItem presets = presetsItem();
  presets.archive = root_ / "presets.zip";
  writePresetsWithBigFile(presets.archive);

  ChildOutcome outcome = runInChild(64 * 1024, true, [&] {
    int starts = 0;
    InstallResult result = kvinstaller::runInstall({presets}, [&] { ++starts; });
    std::string expected;
    kvinstaller::platform::extractZip(presets.archive, root_ / "scratch", expected);
    return describe(result, starts) + (result.message == expected ? "" : " != " + expected);
  });

  ASSERT_TRUE(WIFEXITED(outcome.waitStatus));
  EXPECT_EQ(outcome.report.substr(0, 4), "2|1|");
  EXPECT_EQ(outcome.report.find(" != "), std::string::npos) << "not extractZip's text: " << outcome.report;
  EXPECT_EQ(kvtest::readFile(userPreset()), userBytes);
  EXPECT_TRUE(preserveLeftovers(userPreset().parent_path()).empty());
}

TEST_F(InstallJobTest, PreservedPresetSurvivesACrashDuringTheUnpack) {
  const std::string userBytes = std::string(20000, 'u') + "\n";
  kvtest::writeFile(userPreset(), userBytes);
  InstallItem presets = presetsItem();
  presets.archive = root_ / "presets.zip";
  writePresetsWithBigFile(presets.archive);

  ChildOutcome outcome = runInChild(64 * 1024, false, [&] {
    kvinstaller::runInstall({presets}, {});
    return std::string("not killed");
  });

  ASSERT_TRUE(WIFSIGNALED(outcome.waitStatus)) << outcome.report;
  EXPECT_EQ(WTERMSIG(outcome.waitStatus), SIGXFSZ);
  // The unpacking passed over the preset: nothing was copied aside, nothing is to put back.
  EXPECT_EQ(kvtest::readFile(userPreset()), userBytes);
  EXPECT_TRUE(preserveLeftovers(userPreset().parent_path()).empty());

  InstallResult again = kvinstaller::runInstall({presets}, {});
  EXPECT_EQ(again.status, InstallStatus::Succeeded) << again.message;
  EXPECT_EQ(kvtest::readFile(userPreset()), userBytes);
  EXPECT_TRUE(preserveLeftovers(userPreset().parent_path()).empty());
}

TEST_F(InstallJobTest, PreservedFileMissingOrLinkedIsLeftAsTheArchiveOrUserHasIt) {
  InstallItem presets = presetsItem();
  presets.archive = root_ / "presets.zip";
  kvtest::ZipWriter().file("User/Default.kvpreset", "factory default\n").file("Factory/A.kvpreset", "a").write(presets.archive);

  // Missing: the archive's copy stays.
  ASSERT_EQ(kvinstaller::runInstall({presets}, {}).status, InstallStatus::Succeeded);
  EXPECT_EQ(kvtest::readFile(userPreset()), "factory default\n");

  // A link to the user's own file, not in the archive: the link stays a link to untouched bytes.
  kvtest::ZipWriter().file("Factory/A.kvpreset", "a").write(presets.archive);
  kvtest::writeFile(home_ / "Sync" / "Default.kvpreset", "synced sound\n");
  fs::remove(userPreset());
  fs::create_symlink(home_ / "Sync" / "Default.kvpreset", userPreset());
  ASSERT_EQ(kvinstaller::runInstall({presets}, {}).status, InstallStatus::Succeeded);
  EXPECT_TRUE(fs::is_symlink(userPreset()));
  EXPECT_EQ(kvtest::readFile(home_ / "Sync" / "Default.kvpreset"), "synced sound\n");
  EXPECT_TRUE(preserveLeftovers(userPreset().parent_path()).empty());
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// One install at a time

fs::path lockPath() {
  return kvclap::productRoot("Cindervale") / ".install.lock";
}

TEST_F(InstallJobTest, AJobThatCannotHoldTheLockChangesNothingAndNeverStarts) {
  // An older install on disk, with the user's own preset: none of it may change.
  kvtest::writeFile(vst3Item().destination / "Contents" / "x86_64-linux" / "Cindervale.so", "old vst3");
  kvtest::writeFile(clapItem().destination, "old clap");
  kvtest::writeFile(userPreset(), "the user's sound");

  struct Case {
    const char* name;
    // Prepares the disk, may hold the lock in `held`, and returns the expected message;
    // `reasonFollows` when the system's reason comes after it.
    std::function<std::string(InstallJobTest&, kvinstaller::platform::UniqueFd& held)> setUp;
    bool reasonFollows = false;
    std::function<std::vector<InstallItem>(InstallJobTest&)> items = [](InstallJobTest& t) {
      return std::vector<InstallItem>{t.vst3Item(), t.clapItem(), t.presetsItem()};
    };
  };
  const std::string busy = "Another install of Cindervale is running.";
  const std::string noHome = "Could not find your home folder.";
  auto holdLock = [](kvinstaller::platform::UniqueFd& held) {
    fs::create_directories(lockPath().parent_path());
    bool taken = false;
    std::string error;
    held = kvinstaller::platform::lockFile(lockPath(), false, taken, error);
    EXPECT_TRUE(held.valid()) << error;
  };
  const Case cases[] = {
      {"another install holds the lock",
       [&](InstallJobTest&, kvinstaller::platform::UniqueFd& held) {
         holdLock(held);
         return busy;
       }},
      {"presets alone, named by the product folder they lie in",
       [&](InstallJobTest&, kvinstaller::platform::UniqueFd& held) {
         holdLock(held);
         return busy;
       },
       false,
       [](InstallJobTest& t) {
         InstallItem presets = t.presetsItem();
         presets.destination = kvclap::presetRoot("Cindervale");
         return std::vector<InstallItem>{presets};
       }},
      {"a link at the lock's place is not followed",
       [](InstallJobTest& t, kvinstaller::platform::UniqueFd&) {
         fs::create_directories(lockPath().parent_path());
         fs::create_symlink(t.root_ / "elsewhere", lockPath());
         return "Could not lock " + lockPath().string() + ": " + std::system_category().message(ELOOP);
       }},
      {"a folder at the lock's place",
       [](InstallJobTest&, kvinstaller::platform::UniqueFd&) {
         fs::create_directories(lockPath());
         return "Could not lock " + lockPath().string() + ": " + std::system_category().message(EISDIR);
       }},
      {"a file where the product folder goes",
       [](InstallJobTest&, kvinstaller::platform::UniqueFd&) {
         kvtest::writeFile(lockPath().parent_path(), "a file");
         return "Could not lock " + lockPath().string() + ": ";
       },
       true},
      {"no HOME",
       [&](InstallJobTest&, kvinstaller::platform::UniqueFd&) {
         unsetenv("HOME");
         return noHome;
       }},
      {"a relative HOME",
       [&](InstallJobTest&, kvinstaller::platform::UniqueFd&) {
         setenv("HOME", "home", 1);
         return noHome;
       }},
  };

  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::error_code ignored;
    fs::remove_all(home_ / "Music", ignored);
    setenv("HOME", home_.c_str(), 1);
    const std::vector<InstallItem> items = row.items(*this);
    kvinstaller::platform::UniqueFd held;
    const std::string expected = row.setUp(*this, held);
    const auto before = kvtest::treeSnapshot(root_.path());

    int starts = 0;
    InstallResult result = kvinstaller::runInstall(items, [&] { ++starts; });

    setenv("HOME", home_.c_str(), 1);
    EXPECT_EQ(result.status, InstallStatus::Failed);
    if (row.reasonFollows)
      EXPECT_TRUE(result.message.starts_with(expected) && result.message.size() > expected.size()) << result.message;
    else
      EXPECT_EQ(result.message, expected);
    EXPECT_EQ(starts, 0) << "the install page would be raised for a job that changes nothing";
    EXPECT_TRUE(kvtest::treeSnapshot(root_.path()) == before) << "the disk changed";
    EXPECT_FALSE(fs::exists(root_ / "elsewhere"));
  }
}

TEST(ScriptRunner, HeldLocksReachTheShellAloneFromDescriptorThreeOn) {
  // The script goes on when the installer dies, so it must hold the lock itself; nothing else
  // the installer starts (a browser from the URL opener) may, or the lock would outlive the job.
  kvtest::TempDir dir;
  const fs::path lock = dir / "product.lock";
  bool busy = false;
  std::string error;
  kvinstaller::platform::UniqueFd held = kvinstaller::platform::lockFile(lock, false, busy, error);
  ASSERT_TRUE(held.valid()) << error;
  const fs::path secondLock = dir / "staging.lock";
  kvinstaller::platform::UniqueFd second = kvinstaller::platform::lockFile(secondLock, false, busy, error);
  ASSERT_TRUE(second.valid()) << error;
  kvtest::writeFile(dir / "script.sh",
                    "for fd in /proc/$$/fd/*; do printf '%s %s\\n' \"${fd##*/}\" \"$(readlink \"$fd\")\"; done\n");

  // The descriptors through which the shell reaches the lock files, as "number file".
  auto lockDescriptors = [&](const std::vector<int>& handed) {
    std::string output;
    std::string error;
    EXPECT_TRUE(kvinstaller::platform::runShellScript(dir / "script.sh", {}, output, error, {}, handed)) << error;
    std::vector<std::string> found;
    std::istringstream lines(output);
    for (std::string number, target; lines >> number && std::getline(lines, target);) {
      const fs::path file = target.starts_with(" ") ? fs::path(target.substr(1)) : fs::path();
      if (file == lock || file == secondLock)
        found.push_back(number + " " + file.filename().string());
    }
    return found;
  };
  EXPECT_EQ(lockDescriptors({held.get(), second.get()}),
            (std::vector<std::string>{"3 product.lock", "4 staging.lock"}));
  EXPECT_EQ(lockDescriptors({-1, second.get()}), std::vector<std::string>{"3 staging.lock"});
  EXPECT_TRUE(lockDescriptors({}).empty());
  // Still close-on-exec here, for every other child.
  EXPECT_NE(fcntl(held.get(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(fcntl(second.get(), F_GETFD) & FD_CLOEXEC, 0);
}

// ---------------------------------------------------------------------------------------------
// An old bundle that cannot be removed

// Root removes anything whatever its permissions, so when the tests run as root the job runs as
// this user in a forked child, over a tree given to it; otherwise it runs as the tester.
using kvtest::kOtherUser;

bool asRoot() {
  return geteuid() == 0;
}

void giveTree(const fs::path& root, uid_t user) {
  ASSERT_EQ(lchown(root.c_str(), user, user), 0) << root;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
    ASSERT_EQ(lchown(entry.path().c_str(), user, user), 0) << entry.path();
}

class OldBundleTest : public InstallJobTest {
 protected:
  void SetUp() override {
    kvtest::ZipWriter()
        .folder("Cindervale.vst3/Contents/")
        .folder("Cindervale.vst3/Contents/x86_64-linux/")
        .file("Cindervale.vst3/Contents/x86_64-linux/Cindervale.so", "new vst3", 0100755)
        .write(archives_ / "vst3.zip");
    kvtest::ZipWriter().file("Cindervale.clap", "new clap", 0100755).write(archives_ / "clap.zip");
    kvtest::ZipWriter()
        .file("User/Default.kvpreset", "factory default")
        .file("Factory/A.kvpreset", "factory a")
        .write(archives_ / "presets.zip");
    kvtest::writeFile(library(vst3()), "old vst3");
    kvtest::writeFile(clapItem().destination, "old clap");
    kvtest::writeFile(userPreset(), "the user's sound");
    if (asRoot()) {
      fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
      giveTree(home_, kOtherUser);
      giveTree(tmp_, kOtherUser);
    }
  }

  fs::path vst3() const { return vst3Item().destination; }
  static fs::path library(const fs::path& bundle) { return bundle / "Contents" / "x86_64-linux" / "Cindervale.so"; }

  // The whole product, as the user (see kOtherUser): the result and the onStart count.
  std::string installAsUser() {
    std::vector<InstallItem> items = {vst3Item(), clapItem(), presetsItem()};
    for (InstallItem& item : items)
      item.archive = archives_ / item.payloadName;
    ChildOutcome outcome = runInChild(RLIM_INFINITY, false, [&] {
      if (asRoot() && (setgroups(0, nullptr) != 0 || setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
                       setresuid(kOtherUser, kOtherUser, kOtherUser) != 0 || prctl(PR_SET_DUMPABLE, 1) != 0))
        return std::string("could not become another user");
      int starts = 0;
      InstallResult result = kvinstaller::runInstall(items, [&] { ++starts; });
      return describe(result, starts);
    });
    EXPECT_TRUE(WIFEXITED(outcome.waitStatus));
    return outcome.report;
  }

  // The new product stands in place, with the user's preset.
  void expectNewProduct() {
    EXPECT_EQ(kvtest::readFile(library(vst3())), "new vst3");
    EXPECT_EQ(kvtest::readFile(clapItem().destination), "new clap");
    EXPECT_EQ(kvtest::readFile(presetFolder() / "Factory" / "A.kvpreset"), "factory a");
    EXPECT_EQ(kvtest::readFile(userPreset()), "the user's sound");
  }

  fs::path archives_ = (fs::create_directories(root_ / "archives"), root_ / "archives");
};

TEST_F(OldBundleTest, AReadOnlyFolderInsideIsMadeWritableAndRemoved) {
  // rm cannot empty a read-only folder. The job used to fail after the new bundle was in place,
  // leave Cindervale.vst3.kvold, skip the CLAP and the presets, and fail every later run.
  fs::permissions(library(vst3()).parent_path(), fs::perms::owner_read | fs::perms::owner_exec |
                                                     fs::perms::group_read | fs::perms::group_exec);

  EXPECT_EQ(installAsUser(), "0|1|");
  expectNewProduct();
  EXPECT_EQ(kvtest::namesIn(vst3().parent_path()), std::set<std::string>{"Cindervale.vst3"});
}

TEST_F(OldBundleTest, MakingTheOldCopyRemovableChangesNoFilesMode) {
  // A read-only file of the user's, hard-linked inside a read-only folder of the old bundle: the
  // folders are made writable so that rm can empty them, but "chmod -R u+w" made the user's
  // file writable too, since it is the same file.
  const fs::path notes = home_ / "Documents" / "notes.txt";
  kvtest::writeFile(notes, "the user's notes");
  fs::permissions(notes, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::create_hard_link(notes, library(vst3()).parent_path() / "notes.txt");
  fs::permissions(library(vst3()).parent_path(), fs::perms::owner_read | fs::perms::owner_exec |
                                                     fs::perms::group_read | fs::perms::group_exec);
  if (asRoot())
    giveTree(home_ / "Documents", kOtherUser);

  EXPECT_EQ(installAsUser(), "0|1|");

  expectNewProduct();
  EXPECT_EQ(kvtest::namesIn(vst3().parent_path()), std::set<std::string>{"Cindervale.vst3"});
  struct stat info {};
  ASSERT_EQ(stat(notes.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0444u);
  EXPECT_EQ(info.st_nlink, 1u);
  EXPECT_EQ(kvtest::readFile(notes), "the user's notes");
}

TEST_F(OldBundleTest, ACopyThatCannotBeRemovedIsNamedAndNeverBlocksALaterRun) {
  if (!asRoot())
    GTEST_SKIP() << "needs root: a folder of another user inside the old bundle is made with chown";
  // A folder of another user inside the old bundle: the user can neither empty it nor make it
  // writable.
  ASSERT_EQ(lchown(library(vst3()).parent_path().c_str(), 0, 0), 0);
  ASSERT_EQ(lchown(library(vst3()).c_str(), 0, 0), 0);

  const std::string first = installAsUser();
  expectNewProduct();
  std::set<std::string> names = kvtest::namesIn(vst3().parent_path());
  ASSERT_EQ(names.size(), 2u) << first;
  ASSERT_EQ(names.count("Cindervale.vst3"), 1u);
  const fs::path left = vst3().parent_path() / *std::find_if(names.begin(), names.end(), [](const std::string& name) {
    return name != "Cindervale.vst3";
  });
  EXPECT_TRUE(left.filename().string().starts_with(".Cindervale.vst3.kvaside.")) << left;
  EXPECT_EQ(left.filename().string().size(), std::string(".Cindervale.vst3.kvaside.").size() + 10) << left;
  EXPECT_EQ(kvtest::readFile(library(left)), "old vst3");
  EXPECT_EQ(first, "0|1|Could not remove the old copy " + left.string() + ".");

  // The next run is not held up by it, and names it while it stays.
  kvtest::writeFile(library(vst3()), "changed since");
  EXPECT_EQ(installAsUser(), "0|1|Could not remove the old copy " + left.string() + ".");
  expectNewProduct();

  // Once it can go, a run removes it.
  giveTree(left, kOtherUser);
  EXPECT_EQ(installAsUser(), "0|1|");
  expectNewProduct();
  EXPECT_EQ(kvtest::namesIn(vst3().parent_path()), std::set<std::string>{"Cindervale.vst3"});
}

// ---------------------------------------------------------------------------------------------
// A plug-in file that the user cannot open

// A "sync" first on the search path that logs its arguments, one call a line, and runs the real
// one.
class SyncLog {
 public:
  explicit SyncLog(const fs::path& folder) : log_(folder / "log") {
    const fs::path real = fs::exists("/usr/bin/sync") ? fs::path("/usr/bin/sync") : fs::path("/bin/sync");
    kvtest::writeFile(folder / "bin" / "sync", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log_.string() +
                                                   "'\nexec '" + real.string() + "' \"$@\"\n");
    kvtest::writeFile(log_, "");
    // The install may run as another user.
    fs::permissions(folder, fs::perms::all);
    fs::permissions(folder / "bin", fs::perms::all);
    fs::permissions(folder / "bin" / "sync", fs::perms::all);
    fs::permissions(log_, fs::perms::all);
  }

  std::string searchPath() const { return (log_.parent_path() / "bin").string() + ":" + getenv("PATH"); }
  std::string calls() const { return kvtest::readFile(log_); }

 private:
  fs::path log_;
};

TEST_F(OldBundleTest, AFileTheUserCannotOpenIsFlushedWithItsFileSystem) {
  // sync opens each file it flushes, for reading or else for writing. A plug-in file that the
  // archive makes execute-only cannot be opened by its owner (only root opens anything), and
  // the whole install used to fail "Could not install to …" for it.
  struct Case {
    const char* name;
    const char* archive;
    kvtest::ZipWriter zip;
    fs::path file;       // the file the user cannot open, once installed
    fs::path flushedBy;  // what the file system is flushed through instead
  };
  const Case cases[] = {
      {"a file inside the VST3 bundle", "vst3.zip",
       kvtest::ZipWriter()
           .folder("Cindervale.vst3/Contents/")
           .folder("Cindervale.vst3/Contents/x86_64-linux/")
           .file("Cindervale.vst3/Contents/x86_64-linux/Cindervale.so", "new vst3", 0100755)
           .file("Cindervale.vst3/Contents/x86_64-linux/helper", "new helper", 0100111),
       library(vst3()).parent_path() / "helper", vst3().string() + ".kvnew"},
      {"the CLAP plug-in itself", "clap.zip", kvtest::ZipWriter().file("Cindervale.clap", "new clap", 0100111),
       clapItem().destination, clapItem().destination.parent_path()},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    row.zip.write(archives_ / row.archive);
    SyncLog sync(root_ / (std::string("sync-") + row.archive));
    kvtest::ScopedEnv path("PATH", sync.searchPath());

    EXPECT_EQ(installAsUser(), "0|1|");

    EXPECT_EQ(fs::status(row.file).permissions() & fs::perms::all, static_cast<fs::perms>(0111));
    fs::permissions(row.file, fs::perms::owner_read, fs::perm_options::add);
    EXPECT_EQ(kvtest::readFile(row.file), row.archive == std::string("vst3.zip") ? "new helper" : "new clap");
    EXPECT_NE(sync.calls().find("-f -- " + row.flushedBy.string() + "\n"), std::string::npos) << sync.calls();
    EXPECT_EQ(kvtest::namesIn(vst3().parent_path()), std::set<std::string>{"Cindervale.vst3"});
    EXPECT_EQ(kvtest::namesIn(clapItem().destination.parent_path()), std::set<std::string>{"Cindervale.clap"});
  }
}

}  // namespace
