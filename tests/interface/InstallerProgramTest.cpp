// The real program, end to end: started without a display, and under a private Xvfb where the
// window names itself to window managers, xdotool clicks "Select All" and "Install" and the window
// manager's close message ends it.
#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/InstallerProgram.h"
#include "support/TestSupport.h"
#include "support/X11TestSupport.h"
#include "support/XvfbServer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Installer = kvtest::InstallerProcess;
using InstallerProgramTest = kvtest::InstallerProgramFixture;

// Asks the window to close the way a window manager does.
void sendDeleteWindow(const std::string& display, unsigned long window) {
  Display* connection = XOpenDisplay(display.c_str());
  ASSERT_NE(connection, nullptr);
  kvtest::sendDeleteWindow(connection, window);
  XCloseDisplay(connection);
}

TEST_F(InstallerProgramTest, WithoutDisplayWritesTheSettingsAndEndsCleanly) {
  Installer installer({{"HOME", home_.string()}, {"TMPDIR", tmp_.string()}, {"DISPLAY", std::nullopt}});
  ASSERT_TRUE(installer.started());
  EXPECT_EQ(installer.waitForExit(120s), std::optional<int>(0));
  const std::string settings = kvtest::readFile(home_ / "Music" / "Kelvane" / "PluginKeeperSettings.txt");
  EXPECT_NE(settings.find("VST3_Path=\"" + (home_ / ".vst3").string() + "\""), std::string::npos) << settings;
  EXPECT_TRUE(fs::is_empty(tmp_)) << "the payload folder outlived the program";
}

TEST_F(InstallerProgramTest, InstallsThroughTheRealWindowAndClosesCleanly) {
  kvtest::XvfbServer server;
  ASSERT_TRUE(server.running()) << server.error();
  kvtest::writeFile(presetFolder() / "User" / "Default.kvpreset", "my own sound");

  Installer installer({{"HOME", home_.string()},
                       {"TMPDIR", tmp_.string()},
                       {"DISPLAY", server.display()},
                       {"KV_DISPLAY_SCALE", "1"}});
  ASSERT_TRUE(installer.started());

  const std::string id = kvtest::waitForInstallerWindow();
  ASSERT_FALSE(id.empty()) << "no window appeared";

  // Taskbars group it by its class; a window manager can offer to end it by its process.
  const std::string identity = kvtest::commandOutput("xprop -id " + id + " WM_CLASS _NET_WM_PID WM_CLIENT_MACHINE");
  EXPECT_NE(identity.find("WM_CLASS(STRING) = \"cindervale-installer\", \"Cindervale-installer\""), std::string::npos)
      << identity;
  EXPECT_NE(identity.find("_NET_WM_PID(CARDINAL) = " + std::to_string(installer.pid()) + "\n"), std::string::npos)
      << identity;
  EXPECT_NE(identity.find("WM_CLIENT_MACHINE(STRING) = \""), std::string::npos) << identity;

  // At 600 by 600 with two rows, the faces of "Select All" and "Install" are (24, 318, 84, 30)
  // and (492, 318, 84, 30).
  ASSERT_EQ(std::system(("xdotool mousemove --window " + id + " 66 333 click 1").c_str()), 0);
  ASSERT_EQ(std::system(("xdotool mousemove --window " + id + " 534 333 click 1").c_str()), 0);

  const fs::path library = home_ / ".vst3" / "Cindervale.vst3" / "Contents" / "x86_64-linux" / "Cindervale.so";
  const fs::path clap = home_ / ".clap" / "Cindervale.clap";
  EXPECT_TRUE(kvtest::waitUntil([&] { return fs::is_regular_file(library) && fs::is_regular_file(clap); }, 120s))
      << "the plug-ins were not installed";

  sendDeleteWindow(server.display(), std::stoul(id));
  EXPECT_EQ(installer.waitForExit(120s), std::optional<int>(0));

  EXPECT_TRUE(fs::is_regular_file(library));
  EXPECT_TRUE(fs::is_regular_file(clap));
  EXPECT_TRUE(fs::is_directory(presetFolder() / "Factory"));
  EXPECT_EQ(kvtest::readFile(presetFolder() / "User" / "Default.kvpreset"), "my own sound");
  EXPECT_TRUE(fs::is_empty(tmp_)) << "a payload or staging folder outlived the program";
}

}  // namespace
