// The real program, end to end: started without a display, and under a private Xvfb where the
// window names itself to window managers, xdotool clicks "Select All" and "Install" and the window
// manager's close message ends it.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "support/InstallerProgram.h"
#include "support/TestSupport.h"
#include "support/X11TestSupport.h"
#include "support/XvfbServer.h"
#include "toolkit/VulkanDevice.h"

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

// A pixel of a window on the display as 0xRRGGBB; 0 when it cannot be read.
unsigned long windowPixel(const std::string& display, unsigned long window, int x, int y) {
  Display* connection = XOpenDisplay(display.c_str());
  if (!connection)
    return 0;
  unsigned long pixel = 0;
  if (XImage* image = XGetImage(connection, window, x, y, 1, 1, AllPlanes, ZPixmap)) {
    pixel = XGetPixel(image, 0, 0) & 0xFFFFFFul;
    XDestroyImage(image);
  }
  XCloseDisplay(connection);
  return pixel;
}

TEST_F(InstallerProgramTest, WithoutDisplayWritesTheSettingsAndEndsCleanly) {
  Installer installer({{"HOME", home_.string()}, {"TMPDIR", tmp_.string()}, {"DISPLAY", std::nullopt}});
  ASSERT_TRUE(installer.started());
  EXPECT_EQ(installer.waitForExit(120s), std::optional<int>(0));
  const std::string settings = kvtest::readFile(home_ / "Music" / "Kelvane" / "PluginKeeperSettings.txt");
  EXPECT_NE(settings.find("VST3_Path=\"" + (home_ / ".vst3").string() + "\""), std::string::npos) << settings;
  EXPECT_TRUE(fs::is_empty(tmp_)) << "the payload folder outlived the program";
}

TEST_F(InstallerProgramTest, WithoutDisplayAsRootInAnotherUsersHomeWritesNothingAndSaysSo) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root: the fault is root's start in a home folder that another user owns";
  // sudo -E keeps HOME: the start followed the user's link and rewrote a file of root's with the
  // settings text, and left root-owned folders that locked the user out of later installs.
  const fs::path elsewhere = root_ / "elsewhere.txt";
  kvtest::writeFile(elsewhere, "root's own file\n");
  const fs::path settings = home_ / "Music" / "Kelvane" / "PluginKeeperSettings.txt";
  fs::create_directories(settings.parent_path());
  fs::create_symlink(elsewhere, settings);
  for (const fs::path& path : {home_, home_ / "Music", home_ / "Music" / "Kelvane"})
    ASSERT_EQ(lchown(path.c_str(), kvtest::kOtherUser, kvtest::kOtherUser), 0);
  const auto before = kvtest::treeSnapshot(home_);
  const fs::path errors = root_ / "errors";

  Installer installer({{"HOME", home_.string()}, {"TMPDIR", tmp_.string()}, {"DISPLAY", std::nullopt}}, errors);
  ASSERT_TRUE(installer.started());
  const std::optional<int> status = installer.waitForExit(120s);

  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_EQ(kvtest::readFile(errors), "Run the installer as " + kvtest::userName(kvtest::kOtherUser) +
                                          ", not as root: it installs into your own home folder.\n");
  EXPECT_TRUE(kvtest::treeSnapshot(home_) == before) << "the start wrote into the home folder";
  EXPECT_EQ(kvtest::readFile(elsewhere), "root's own file\n");
  EXPECT_TRUE(fs::is_empty(tmp_)) << "the payload folder outlived the program";
}

// A start without a usable display used to end in silence, and nobody could tell why no window
// appeared. It says so in one line on its error output: why, and what became of the settings.
TEST_F(InstallerProgramTest, WithoutDisplaySaysWhyAndWhatItDidToTheSettings) {
  kvtest::XvfbServer shallow("640x480x16");
  ASSERT_TRUE(shallow.running()) << shallow.error();
  const std::string complete =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Plugin_Keeper_Settings VST3_Path=\"/opt/vst3\" CLAP_Path=\"/opt/clap\"/>\n";
  const std::string wrote = "wrote ~/Music/Kelvane/PluginKeeperSettings.txt";
  struct Case {
    const char* name;
    std::optional<std::string> display;  // "{root}" stands for the case's own folder
    bool home;
    std::function<void(const fs::path& settings)> prepare;
    std::string said;  // between "No X11 display (" and " and ended without a window."
  };
  const Case cases[] = {
      {"no DISPLAY, a new home", std::nullopt, true, [](const fs::path&) {}, "DISPLAY is not set): " + wrote},
      {"an empty DISPLAY", "", true, [](const fs::path&) {}, "DISPLAY is not set): " + wrote},
      {"a complete settings file", std::nullopt, true,
       [&](const fs::path& settings) { kvtest::writeFile(settings, complete); },
       "DISPLAY is not set): left ~/Music/Kelvane/PluginKeeperSettings.txt as it was"},
      {"a folder where the settings file goes", std::nullopt, true,
       [](const fs::path& settings) { fs::create_directories(settings); },
       "DISPLAY is not set): could not write ~/Music/Kelvane/PluginKeeperSettings.txt"},
      {"no HOME", std::nullopt, false, [](const fs::path&) {},
       "DISPLAY is not set): wrote no settings file (HOME is not set)"},
      {"a display nobody serves", "{root}/nothing:0", true, [](const fs::path&) {},
       "could not connect to {root}/nothing:0): " + wrote},
      {"a 16-bit display", shallow.display(), true, [](const fs::path&) {},
       shallow.display() + " is not a 24-bit true-colour display): " + wrote},
  };
  const auto filled = [](std::string text, const fs::path& root) {
    const std::string mark = "{root}";
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
      text.replace(at, mark.size(), root.string());
    return text;
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = root_ / std::to_string(index++);
    const fs::path home = root / "home";
    const fs::path tmp = root / "tmp";
    const fs::path settings = home / "Music" / "Kelvane" / "PluginKeeperSettings.txt";
    fs::create_directories(home);
    fs::create_directories(tmp);
    c.prepare(settings);
    const auto before = kvtest::treeSnapshot(home);

    std::optional<std::string> display;
    if (c.display)
      display = filled(*c.display, root);
    Installer installer({{"HOME", c.home ? std::optional<std::string>(home.string()) : std::nullopt},
                         {"TMPDIR", tmp.string()},
                         {"DISPLAY", display}},
                        root / "errors.txt");
    ASSERT_TRUE(installer.started());
    EXPECT_EQ(installer.waitForExit(120s), std::optional<int>(0));
    EXPECT_EQ(kvtest::readFile(root / "errors.txt"),
              "No X11 display (" + filled(c.said, root) + " and ended without a window.\n");
    const bool written = filled(c.said, root).find(wrote) != std::string::npos;
    EXPECT_EQ(kvtest::treeSnapshot(home) != before, written) << "the home changed exactly when it says it wrote";
    if (written) {
      EXPECT_NE(kvtest::readFile(settings).find("CLAP_Path="), std::string::npos);
    }
  }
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

// Asked for the graphics card, the program draws its header through Vulkan (lavapipe here) and
// the background shows the effect: the olive haze, lit, not the black of an empty frame.
TEST_F(InstallerProgramTest, DrawsTheHeaderThroughVulkanWhenAsked) {
  visage::GpuOptions options;
  options.choice = visage::RendererChoice::Gpu;
  std::string error;
  if (!visage::VulkanDevice::open(options, error))
    GTEST_SKIP() << "no Vulkan device on this machine: " << error;
  kvtest::XvfbServer server;
  ASSERT_TRUE(server.running()) << server.error();
  const fs::path errors = root_ / "errors.txt";
  Installer installer({{"HOME", home_.string()},
                       {"TMPDIR", tmp_.string()},
                       {"DISPLAY", server.display()},
                       {"KV_DISPLAY_SCALE", "1"},
                       {"KV_HEADER_RENDERER", "gpu"},
                       // What the software driver's generated code leaves behind at exit.
                       {"LSAN_OPTIONS", "suppressions=" KV_SOURCE_DIR "/tests/lsan-vulkan.supp"}},
                      errors);
  ASSERT_TRUE(installer.started());

  const std::string id = kvtest::waitForInstallerWindow();
  ASSERT_FALSE(id.empty()) << "no window appeared";
  EXPECT_TRUE(
      kvtest::waitUntil([&] { return kvtest::readFile(errors).find(" through Vulkan") != std::string::npos; }, 60s))
      << kvtest::readFile(errors);
  // Below the band (84 pixels at this width) the background shows: olive, red over blue.
  unsigned long pixel = 0;
  EXPECT_TRUE(kvtest::waitUntil(
      [&] {
        pixel = windowPixel(server.display(), std::stoul(id), 300, 150);
        return (pixel >> 16) > 8 && (pixel >> 16) >= (pixel & 0xFF);
      },
      30s))
      << std::hex << pixel;
  std::this_thread::sleep_for(1s);
  const std::string said = kvtest::readFile(errors);
  EXPECT_EQ(said.find("drawn by the processor"), std::string::npos) << "the device failed: " << said;

  sendDeleteWindow(server.display(), std::stoul(id));
  EXPECT_EQ(installer.waitForExit(120s), std::optional<int>(0)) << kvtest::readFile(errors);
}

}  // namespace
