// Choosing a destination folder from the main window, end to end: the settings overlay's Browse
// button, the folder chooser's timer, a fake desktop portal on a private session bus, the shared
// settings file on disk, the overlay's row and the row statuses. The window has no display; every
// test has its own HOME. The folder chooser exists once per process, so these cases run in a
// process of their own.
#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/PluginKeeperSettings.h"
#include "interface/InstallerWindow.h"
#include "interface/SupportMail.h"
#include "support/DbusSession.h"
#include "support/FakePortal.h"
#include "support/InstallerWindowInspector.h"
#include "support/OverlayTestSupport.h"
#include "support/TestSupport.h"
#include "support/WindowTestSupport.h"
#include "toolkit/Clock.h"
#include "toolkit/EventTimer.h"

namespace {

namespace fs = std::filesystem;
using kvinstaller::InstallerWindow;
using kvinstaller::InstallerWindowInspector;
using kvinstaller::Label;
using kvinstaller::PluginKeeperSettings;
using kvinstaller::SettingsOverlayInspector;
using kvtest::DbusSession;
using kvtest::FakePortal;

// The "file://" URI of an absolute path, every byte but the separators percent-encoded.
std::string fileUri(const fs::path& path) {
  std::string uri = "file://";
  const std::string text = path.string();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string::npos)
      slash = text.size();
    uri += kvinstaller::urlEncode(std::string_view(text).substr(start, slash - start));
    if (slash < text.size())
      uri += '/';
    start = slash + 1;
  }
  return uri;
}

std::string pluginBytes(const std::string& version) {
  return "\x7f" "ELF fake plug-in com.kelvane.version=" + version + std::string(1, '\0') + "tail";
}

// One destination row of the window as the test drives it.
struct Destination {
  int row;
  const char* formatName;
  const char* key;
  const char* otherKey;
  const char* defaultFolder;  // under HOME
  const char* otherDefaultFolder;
  fs::path (*plugin)(const fs::path& folder);  // where an installed plug-in lies in `folder`
};

fs::path vst3Plugin(const fs::path& folder) {
  return folder / "Cindervale.vst3" / "Contents" / "x86_64-linux" / "Cindervale.so";
}
fs::path clapPlugin(const fs::path& folder) {
  return folder / "Cindervale.clap";
}

const Destination kVst3{0, "VST3", "VST3_Path", "CLAP_Path", ".vst3", ".clap", vst3Plugin};
const Destination kClap{1, "CLAP", "CLAP_Path", "VST3_Path", ".clap", ".vst3", clapPlugin};

class InstallerWindowFolder : public ::testing::Test {
 protected:
  InstallerWindowFolder()
      : home_((fs::create_directories(root_ / "home"), root_ / "home")),
        homeEnv_("HOME", home_.string()),
        displayEnv_("DISPLAY", std::nullopt) {
    visage::Clock::freeze();
  }
  ~InstallerWindowFolder() override {
    visage::Clock::resume();
    dbus_shutdown();  // libdbus keeps the first bus address it read
  }

  std::unique_ptr<InstallerWindow> openWindow() {
    auto window = std::make_unique<InstallerWindow>();
    window->setWindowDimensions(visage::Dimension::logicalPixels(600), visage::Dimension::logicalPixels(600));
    return window;
  }

  fs::path settingsFile() const { return home_ / "Music" / "Kelvane" / "PluginKeeperSettings.txt"; }

  // Shows the settings overlay, clicks Browse in `row` and lets the chooser's timer run the dialog,
  // on a thread bounded by the bus (the dialog blocks until the portal answers).
  static void browse(DbusSession& bus, InstallerWindow& window, int row) {
    InstallerWindowInspector inspect{window};
    SettingsOverlayInspector overlay{*inspect.settings()};
    EXPECT_TRUE(bus.runBounded([&] {
      kvtest::clickFrame(window, *inspect.footer()[4]);
      kvtest::clickFrame(window, overlay.row(row).browse);
      visage::Clock::advance(std::chrono::milliseconds(1));
      visage::EventTimer::fireDueTimers();
    }));
  }

  // Whether the settings overlay's row shows `folder`, as a lone path label in its place would.
  static bool rowShows(InstallerWindow& window, int row, const std::string& folder, std::string& difference) {
    InstallerWindowInspector inspect{window};
    const Label& shown = SettingsOverlayInspector{*inspect.settings()}.row(row).path;
    Label reference;
    reference.setText(folder);
    reference.setFontSize(2.4f * window.width() / 100.0f);
    reference.setColor(0xFF8C8C8C);
    reference.setBounds(shown.x(), shown.y(), shown.width(), shown.height());
    return kvtest::drawsLike(window, shown, reference, difference);
  }

  // The window's entry of the format at `formatIndex`.
  static const InstallerWindow::FormatEntry& entryOf(InstallerWindow& window, int formatIndex) {
    for (const InstallerWindow::FormatEntry& entry : InstallerWindowInspector{window}.entries()) {
      if (entry.formatIndex == formatIndex)
        return entry;
    }
    ADD_FAILURE() << "no row for format " << formatIndex;
    static const InstallerWindow::FormatEntry none;
    return none;
  }

  // What a cancelled or failed dialog must leave as it was.
  struct Snapshot {
    std::string file;
    std::vector<fs::path> folders;
    std::vector<bool> installed;
  };
  Snapshot snapshot(InstallerWindow& window) const {
    InstallerWindowInspector inspect{window};
    Snapshot taken{kvtest::readFile(settingsFile()), inspect.folders(), {}};
    for (const InstallerWindow::FormatEntry& entry : inspect.entries())
      taken.installed.push_back(entry.probe.installed);
    return taken;
  }
  void expectUnchanged(InstallerWindow& window, const Snapshot& before) const {
    const Snapshot after = snapshot(window);
    EXPECT_EQ(after.file, before.file);
    EXPECT_EQ(after.folders, before.folders);
    EXPECT_EQ(after.installed, before.installed);
    kvtest::clickFrame(window, *InstallerWindowInspector{window}.footer()[4]);  // the settings overlay
    for (const Destination& destination : {kVst3, kClap}) {
      std::string difference;
      EXPECT_TRUE(rowShows(window, destination.row, (home_ / destination.defaultFolder).string(), difference))
          << destination.formatName << " row: " << difference;
    }
  }

  // Browse in the destination's row with a portal that answers a folder holding an older demo
  // plug-in, under a HOME of its own; checks everything that follows.
  void chooseThroughBrowse(const Destination& destination);

  kvtest::TempDir root_;
  fs::path home_;
  kvtest::ScopedEnv homeEnv_;
  kvtest::ScopedEnv displayEnv_;
};

// Both rows: the title names the format, the dialog opens at its folder, and only its key changes.
// Another installer changed the other key and added one of its own meanwhile: both survive in the
// file, while the window keeps its own folder for the other format until the next start.
void InstallerWindowFolder::chooseThroughBrowse(const Destination& destination) {
  SCOPED_TRACE(destination.formatName);
  kvtest::TempDir home;
  kvtest::ScopedEnv homeEnv("HOME", home.path().string());
  const fs::path file = home / "Music" / "Kelvane" / "PluginKeeperSettings.txt";
  // Blanks, quotes, an ampersand and a non-ASCII letter: the file must keep them as one value.
  const fs::path chosen = home / "plug ins \"new\" & <more> ü";
  kvtest::writeFile(destination.plugin(chosen), pluginBytes("0.9.0-demo"));

  DbusSession bus;
  ASSERT_TRUE(bus.running());
  FakePortal portal({"--uri", fileUri(chosen)});
  ASSERT_TRUE(portal.ready());

  auto window = openWindow();
  InstallerWindowInspector inspect{*window};
  const int format = inspect.folderFormats()[static_cast<std::size_t>(destination.row)];
  const int otherFormat = inspect.folderFormats()[static_cast<std::size_t>(1 - destination.row)];
  EXPECT_FALSE(entryOf(*window, format).probe.installed);

  PluginKeeperSettings other;
  ASSERT_TRUE(other.load(file));
  other.set(destination.otherKey, "/opt/elsewhere");
  other.set("Other_Installer_Path", "/opt/other");
  ASSERT_TRUE(other.save());

  browse(bus, *window, destination.row);

  const std::vector<FakePortal::Call> dialogs = portal.calls("OpenFile");
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].fields.at("title"),
            kvtest::hex(std::string("Choose the ") + destination.formatName + " install folder"));
  EXPECT_EQ(dialogs[0].fields.at("current_folder:ay"),
            kvtest::hex((home / destination.defaultFolder).string() + '\0'));

  PluginKeeperSettings stored;
  ASSERT_TRUE(stored.load(file));
  EXPECT_EQ(stored.get(destination.key), chosen.string());
  EXPECT_EQ(stored.get(destination.otherKey), "/opt/elsewhere");
  EXPECT_EQ(stored.get("Other_Installer_Path"), "/opt/other");
  const std::string text = kvtest::readFile(file);
  const std::size_t note = text.find("Important_Note:=");
  const std::size_t vst3 = text.find("VST3_Path=");
  const std::size_t clap = text.find("CLAP_Path=");
  const std::size_t added = text.find("Other_Installer_Path=");
  EXPECT_TRUE(note < vst3 && vst3 < clap && clap < added) << "the keys moved:\n" << text;

  EXPECT_EQ(inspect.folders()[static_cast<std::size_t>(format)], chosen);
  EXPECT_EQ(inspect.folders()[static_cast<std::size_t>(otherFormat)], home / destination.otherDefaultFolder);

  std::string difference;
  EXPECT_TRUE(rowShows(*window, destination.row, chosen.string(), difference)) << difference;
  EXPECT_TRUE(rowShows(*window, 1 - destination.row, (home / destination.otherDefaultFolder).string(), difference))
      << "the other row: " << difference;

  const kvinstaller::FormatProbe& probe = entryOf(*window, format).probe;
  EXPECT_TRUE(probe.installed);
  EXPECT_EQ(probe.version, "0.9.0");
  EXPECT_TRUE(probe.isDemo);
  EXPECT_TRUE(probe.needsUpdate);
  EXPECT_FALSE(entryOf(*window, otherFormat).probe.installed);
}

TEST_F(InstallerWindowFolder, AChosenFolderReachesTheFileTheOverlayAndTheRowStatus) {
  chooseThroughBrowse(kVst3);
  dbus_shutdown();  // between two buses: the next connection reads the new address
  chooseThroughBrowse(kClap);
}

TEST_F(InstallerWindowFolder, ACancelledDialogChangesNothing) {
  DbusSession bus;
  FakePortal portal({"--response", "1"});
  ASSERT_TRUE(portal.ready());
  auto window = openWindow();
  const Snapshot before = snapshot(*window);

  browse(bus, *window, 0);

  EXPECT_EQ(portal.calls("OpenFile").size(), 1u) << "the dialog was not shown";
  expectUnchanged(*window, before);
}

TEST_F(InstallerWindowFolder, WithoutAPortalNothingChanges) {
  DbusSession bus;  // a bus on which nobody owns the portal's name
  ASSERT_TRUE(bus.running());
  auto window = openWindow();
  const Snapshot before = snapshot(*window);

  browse(bus, *window, 1);

  expectUnchanged(*window, before);
}

TEST_F(InstallerWindowFolder, ARowOutsideTheOverlayOpensNoDialog) {
  DbusSession bus;
  FakePortal portal({"--uri", "file:///chosen"});
  ASSERT_TRUE(portal.ready());
  auto window = openWindow();
  const Snapshot before = snapshot(*window);

  InstallerWindowInspector inspect{*window};
  EXPECT_TRUE(bus.runBounded([&] {
    for (int row : {-1, 2}) {
      inspect.browseFolder(row);
      visage::Clock::advance(std::chrono::milliseconds(1));
      visage::EventTimer::fireDueTimers();
    }
  }));

  EXPECT_TRUE(portal.calls("OpenFile").empty());
  expectUnchanged(*window, before);
}

// The file was deleted since the window read it: the reload fails, and the window's own copy, with
// the new folder, is written so that the file exists again.
TEST_F(InstallerWindowFolder, ADeletedSettingsFileIsWrittenAgainFromTheWindowsCopy) {
  DbusSession bus;
  FakePortal portal({"--uri", fileUri(root_ / "chosen")});
  ASSERT_TRUE(portal.ready());
  auto window = openWindow();
  ASSERT_TRUE(fs::remove(settingsFile()));

  browse(bus, *window, 0);

  PluginKeeperSettings stored;
  ASSERT_TRUE(stored.load(settingsFile()));
  EXPECT_EQ(stored.get("VST3_Path"), (root_ / "chosen").string());
  EXPECT_EQ(stored.get("CLAP_Path"), (home_ / ".clap").string());
  EXPECT_FALSE(stored.get("Important_Note:").empty());
}

}  // namespace
