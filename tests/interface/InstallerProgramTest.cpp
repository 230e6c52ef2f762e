// The real program, end to end: started without a display, and under a private Xvfb where the
// window names itself to window managers, xdotool clicks "Select All" and "Install" and the window
// manager's close message ends it.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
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

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kProgram = fs::path(KV_BINARY_DIR) / "cindervale-installer";

// The installer as a child process with the test's environment plus `changes` (nullopt unsets).
// Killed and reaped when the object goes, unless it has ended.
class Installer {
 public:
  explicit Installer(const std::map<std::string, std::optional<std::string>>& changes) {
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
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
      pid_ = -1;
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
  pid_t pid() const { return pid_; }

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
  ASSERT_TRUE(waitUntil(
      [&] {
        id = commandOutput("xdotool search --onlyvisible --name '^Cindervale Installer$' 2>/dev/null");
        return !id.empty();
      },
      60s))
      << "no window appeared";
  id = id.substr(0, id.find('\n'));

  // Taskbars group it by its class; a window manager can offer to end it by its process.
  const std::string identity = commandOutput("xprop -id " + id + " WM_CLASS _NET_WM_PID WM_CLIENT_MACHINE");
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

}  // namespace
