// Stop signals against the real program under a private Xvfb: a session that ends or Ctrl+C
// used to kill it with the signal's status and leave its payload folder under TMPDIR.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "support/DbusSession.h"
#include "support/FakePortal.h"
#include "support/InstallerProgram.h"
#include "support/TestSupport.h"
#include "support/XvfbServer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kvtest::InstallerProcess;
using Environment = std::map<std::string, std::optional<std::string>>;

class InstallerSignalTest : public kvtest::InstallerProgramFixture {
 protected:
  // A run with its window on `server`, the test's HOME and TMPDIR, and `extra`.
  Environment windowed(const kvtest::XvfbServer& server, const Environment& extra = {}) const {
    Environment environment = {
        {"HOME", home_.string()}, {"TMPDIR", tmp_.string()}, {"DISPLAY", server.display()}, {"KV_DISPLAY_SCALE", "1"}};
    for (const auto& [name, value] : extra)
      environment[name] = value;
    return environment;
  }
};

TEST_F(InstallerSignalTest, EachStopSignalEndsItAsClosingTheWindowDoes) {
  kvtest::XvfbServer server;
  ASSERT_TRUE(server.running()) << server.error();
  for (int number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(number));
    InstallerProcess installer({{"HOME", home_.string()},
                                {"TMPDIR", tmp_.string()},
                                {"DISPLAY", server.display()},
                                {"KV_DISPLAY_SCALE", "1"}});
    ASSERT_TRUE(installer.started());
    ASSERT_FALSE(kvtest::waitForInstallerWindow().empty()) << "no window appeared";
    installer.sendSignal(number);
    EXPECT_EQ(installer.waitForExit(120s), std::optional<int>(0));
    EXPECT_TRUE(fs::is_empty(tmp_)) << "the payload folder outlived the program";
  }
}

// `cindervale-installer 2>&1 | true`: the program's first message went into a pipe whose reader
// had ended, and SIGPIPE killed it with status 141, leaving its payload folder behind. With the
// header drawn by the processor, that message is written while the window is built, so it has
// been written once the window shows.
TEST_F(InstallerSignalTest, AClosedOutputDoesNotEndIt) {
  kvtest::XvfbServer server;
  ASSERT_TRUE(server.running()) << server.error();
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  close(ends[0]);  // the reader is gone before the program writes its first line
  InstallerProcess installer(windowed(server, {{"KV_HEADER_RENDERER", "cpu"}}), ends[1]);
  close(ends[1]);
  ASSERT_TRUE(installer.started());
  ASSERT_FALSE(kvtest::waitForInstallerWindow().empty()) << "no window appeared";
  installer.sendSignal(SIGTERM);
  EXPECT_EQ(installer.waitForExit(120s), std::optional<int>(0));
  EXPECT_TRUE(fs::is_empty(tmp_)) << "the payload folder outlived the program";
}

// With the folder dialog open, the interface thread waits inside the dialog; a stop signal did
// nothing until a person closed it (and never with a stuck portal), and the payload folder stayed.
TEST_F(InstallerSignalTest, AStopSignalClosesAnOpenFolderDialogAndEndsIt) {
  kvtest::XvfbServer server;
  ASSERT_TRUE(server.running()) << server.error();
  kvtest::DbusSession bus;  // named in the environment the program inherits
  ASSERT_TRUE(bus.running());
  kvtest::FakePortal portal({"--after-reply", "hold"});  // a dialog that nobody ever answers
  ASSERT_TRUE(portal.ready());

  InstallerProcess installer(windowed(server));
  ASSERT_TRUE(installer.started());
  const std::string id = kvtest::waitForInstallerWindow();
  ASSERT_FALSE(id.empty()) << "no window appeared";
  // "Settings" in the footer (face (398.4, 546, 84, 30)), then the VST3 row's "Browse" (face
  // (480, 84, 96, 30)).
  ASSERT_EQ(std::system(("xdotool mousemove --window " + id + " 440 561 click 1").c_str()), 0);
  ASSERT_EQ(std::system(("xdotool mousemove --window " + id + " 528 99 click 1").c_str()), 0);
  ASSERT_TRUE(kvtest::waitUntil([&] { return !portal.calls("OpenFile").empty(); }, 60s)) << "no dialog opened";

  installer.sendSignal(SIGTERM);
  EXPECT_EQ(installer.waitForExit(60s), std::optional<int>(0)) << "the program went on waiting for the dialog";
  EXPECT_TRUE(fs::is_empty(tmp_)) << "the payload folder outlived the program";
  EXPECT_TRUE(kvtest::waitUntil([&] { return portal.calls("Close").size() == 1; }, 30s)) << "the dialog was left open";
}

// The folders under TMPDIR, by name.
std::set<fs::path> foldersIn(const fs::path& folder) {
  std::set<fs::path> found;
  for (const std::string& name : kvtest::namesIn(folder))
    found.insert(folder / name);
  return found;
}

// A run ended by SIGKILL can remove nothing; its payload folder stayed under TMPDIR for good. The
// next start removes it, and leaves the folder of a run that still has its window open.
TEST_F(InstallerSignalTest, ALaterRunRemovesTheFolderOfAKilledRunOnly) {
  kvtest::XvfbServer server;
  ASSERT_TRUE(server.running()) << server.error();
  InstallerProcess open(windowed(server));
  ASSERT_TRUE(open.started());
  ASSERT_FALSE(kvtest::waitForInstallerWindow().empty()) << "no window appeared";
  const std::set<fs::path> openFolders = foldersIn(tmp_);
  ASSERT_EQ(openFolders.size(), 1u);

  InstallerProcess killed(windowed(server));
  ASSERT_TRUE(killed.started());
  fs::path killedFolder;
  ASSERT_TRUE(kvtest::waitUntil(
      [&] {
        for (const fs::path& folder : foldersIn(tmp_)) {
          if (!openFolders.count(folder) && fs::exists(folder / "CHANGELOG.md"))
            killedFolder = folder;
        }
        return !killedFolder.empty();
      },
      60s))
      << "the second run wrote no payload folder";
  killed.sendSignal(SIGKILL);
  EXPECT_EQ(killed.waitForExit(60s), std::nullopt);
  ASSERT_TRUE(fs::exists(killedFolder / "CHANGELOG.md"));

  InstallerProcess later({{"HOME", home_.string()}, {"TMPDIR", tmp_.string()}, {"DISPLAY", std::nullopt}});
  ASSERT_TRUE(later.started());
  EXPECT_EQ(later.waitForExit(120s), std::optional<int>(0));
  EXPECT_EQ(foldersIn(tmp_), openFolders) << "only the open run's folder may stay";

  open.sendSignal(SIGTERM);
  EXPECT_EQ(open.waitForExit(120s), std::optional<int>(0));
  EXPECT_TRUE(fs::is_empty(tmp_));
}

TEST_F(InstallerSignalTest, AStopSignalDuringAnInstallWaitsForTheJob) {
  // An "mv" in front of the real one holds the install script for half a second the first
  // time it runs, and says so; the signal comes meanwhile.
  const fs::path tools = root_ / "tools";
  const fs::path marker = root_ / "script-is-running";
  kvtest::writeFile(tools / "mv",
                    "#!/bin/sh\n"
                    "if [ ! -e \"$KV_TEST_MARKER\" ]; then : > \"$KV_TEST_MARKER\"; sleep 0.5; fi\n"
                    "exec /bin/mv \"$@\"\n");
  fs::permissions(tools / "mv", fs::perms::owner_all);
  const char* path = getenv("PATH");
  kvtest::XvfbServer server;
  ASSERT_TRUE(server.running()) << server.error();

  struct Case {
    const char* name;
    bool toTheGroup;  // Ctrl+C in a terminal reaches every process of the foreground group
    int number;
  };
  const Case cases[] = {{"SIGTERM to the program", false, SIGTERM}, {"Ctrl+C in its terminal", true, SIGINT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(home_ / ".vst3", ignored);
    fs::remove_all(home_ / ".clap", ignored);
    fs::remove(marker, ignored);
    InstallerProcess installer({{"HOME", home_.string()},
                                {"TMPDIR", tmp_.string()},
                                {"DISPLAY", server.display()},
                                {"KV_DISPLAY_SCALE", "1"},
                                {"KV_TEST_MARKER", marker.string()},
                                {"PATH", tools.string() + ":" + (path ? path : "/usr/bin:/bin")}});
    ASSERT_TRUE(installer.started());
    const std::string id = kvtest::waitForInstallerWindow();
    ASSERT_FALSE(id.empty()) << "no window appeared";

    // "Select All", then "Install" (faces (24, 318, 84, 30) and (492, 318, 84, 30)).
    ASSERT_EQ(std::system(("xdotool mousemove --window " + id + " 66 333 click 1").c_str()), 0);
    ASSERT_EQ(std::system(("xdotool mousemove --window " + id + " 534 333 click 1").c_str()), 0);
    ASSERT_TRUE(kvtest::waitUntil([&] { return fs::exists(marker); }, 60s)) << "the install script never ran";
    if (c.toTheGroup)
      installer.sendSignalToGroup(c.number);
    else
      installer.sendSignal(c.number);

    EXPECT_EQ(installer.waitForExit(120s), std::optional<int>(0));
    // The job ran to its end before the program did.
    EXPECT_TRUE(
        fs::is_regular_file(home_ / ".vst3" / "Cindervale.vst3" / "Contents" / "x86_64-linux" / "Cindervale.so"));
    EXPECT_TRUE(fs::is_regular_file(home_ / ".clap" / "Cindervale.clap"));
    EXPECT_TRUE(fs::is_directory(presetFolder() / "Factory"));
    EXPECT_TRUE(fs::is_empty(tmp_)) << "a payload or staging folder outlived the program";
  }
}

}  // namespace
