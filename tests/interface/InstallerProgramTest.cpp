// The real program, end to end: started without a display, and under a private Xvfb where
// xdotool clicks "Select All" and "Install" and the window manager's close message ends it.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"
#include "support/X11TestSupport.h"
#include "support/XvfbServer.h"
#include "toolkit/VulkanDevice.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kProgram = fs::path(KV_BINARY_DIR) / "cindervale-installer";

// The installer as a child process with the test's environment plus `changes` (nullopt unsets),
// its error output going to `errors` when one is given. Killed and reaped when the object goes,
// unless it has ended.
class Installer {
 public:
  explicit Installer(const std::map<std::string, std::optional<std::string>>& changes, const fs::path& errors = {}) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
      std::string variable = *entry;
      if (!changes.count(variable.substr(0, variable.find('='))))
        variables.push_back(variable);
    }
    for (const auto& [name, value] : changes) {
      if (value)
        variables.push_back(name + "=" + *value);
    }
    std::vector<char*> envp;
    for (std::string& variable : variables)
      envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string program = kProgram.string();
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!errors.empty())
      posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Installer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;

  bool started() const { return pid_ > 0; }

  // The exit status, or nullopt when it has not ended within `limit` (a guard against hanging)
  // or ended by a signal.
  std::optional<int> waitForExit(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        if (WIFEXITED(status))
          return WEXITSTATUS(status);
        return std::nullopt;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
};

std::string commandOutput(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
      output += buffer;
    pclose(pipe);
  }
  return output;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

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

// The visible window of the installer, or an empty text.
std::string installerWindow() {
  const std::string ids = commandOutput("xdotool search --onlyvisible --name '^Cindervale Installer$' 2>/dev/null");
  return ids.substr(0, ids.find('\n'));
}

class InstallerProgramTest : public ::testing::Test {
 protected:
  InstallerProgramTest()
      : home_((fs::create_directories(root_ / "home"), root_ / "home")),
        tmp_((fs::create_directories(root_ / "tmp"), root_ / "tmp")) {}

  void SetUp() override { ASSERT_TRUE(fs::is_regular_file(kProgram)) << kProgram << " was not built"; }

  fs::path presetFolder() const { return home_ / "Music" / "Kelvane" / "Cindervale" / "Presets"; }

  kvtest::TempDir root_;
  fs::path home_;
  fs::path tmp_;
};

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

  std::string id;
  ASSERT_TRUE(waitUntil([&] { return !(id = installerWindow()).empty(); }, 60s)) << "no window appeared";

  // At 600 by 600 with two rows, the faces of "Select All" and "Install" are (24, 318, 84, 30)
  // and (492, 318, 84, 30).
  ASSERT_EQ(std::system(("xdotool mousemove --window " + id + " 66 333 click 1").c_str()), 0);
  ASSERT_EQ(std::system(("xdotool mousemove --window " + id + " 534 333 click 1").c_str()), 0);

  const fs::path library = home_ / ".vst3" / "Cindervale.vst3" / "Contents" / "x86_64-linux" / "Cindervale.so";
  const fs::path clap = home_ / ".clap" / "Cindervale.clap";
  EXPECT_TRUE(waitUntil([&] { return fs::is_regular_file(library) && fs::is_regular_file(clap); }, 120s))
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

  std::string id;
  ASSERT_TRUE(waitUntil([&] { return !(id = installerWindow()).empty(); }, 60s)) << "no window appeared";
  EXPECT_TRUE(waitUntil([&] { return kvtest::readFile(errors).find(" through Vulkan") != std::string::npos; }, 60s))
      << kvtest::readFile(errors);
  // Below the band (84 pixels at this width) the background shows: olive, red over blue.
  unsigned long pixel = 0;
  EXPECT_TRUE(waitUntil(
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
