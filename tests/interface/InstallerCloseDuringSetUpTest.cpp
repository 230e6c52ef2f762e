// The real program closed while the header's Vulkan device is being set up, under a private Xvfb.
// A loader in front of the real one holds one of the set-up's calls (tests/fault/SlowVulkanLoader.c),
// as a busy machine, a validation layer or a hung driver does. The program used to return from
// main while the set-up's thread was still inside the driver, or while that thread freed the
// device: a crash in the exit handlers (status 139 or 134) that left the payload folder behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "support/InstallerProgram.h"
#include "support/X11TestSupport.h"
#include "support/XvfbServer.h"
#include "toolkit/VulkanDevice.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kvtest::InstallerProcess;

class InstallerCloseDuringSetUpTest : public kvtest::InstallerProgramFixture {
 protected:
  void SetUp() override {
    InstallerProgramFixture::SetUp();
    visage::GpuOptions options;
    options.choice = visage::RendererChoice::Gpu;
    std::string error;
    if (!visage::VulkanDevice::open(options, error))
      GTEST_SKIP() << "no Vulkan device on this machine: " << error;
  }
};

enum class Close { Window, Signal };

// Each held call at moments (after the window shows) before the set-up ends, about when it ends
// after the window's bounded wait (the thread then runs in the driver while the program ends), and
// after; held until the program begins to exit (the call then goes on in the driver beside the
// exit handlers); and a driver that never answers. The two ways to close take turns.
TEST_F(InstallerCloseDuringSetUpTest, EndsWithStatusZeroAndNothingLeftWheneverItIsClosed) {
  kvtest::XvfbServer server;
  ASSERT_TRUE(server.running()) << server.error();
  kvtest::XConnection x;
  ASSERT_NE(x.display, nullptr);

  const struct {
    const char* hold;  // KV_TEST_VULKAN_HOLD
    std::chrono::milliseconds closeAfter;
  } cases[] = {
      {"vkCreateInstance:1800", 0ms},   {"vkCreateInstance:1800", 100ms},  {"vkCreateInstance:1800", 1600ms},
      {"vkCreateDevice:2100", 0ms},     {"vkCreateDevice:2100", 200ms},    {"vkCreateDevice:1800", 1700ms},
      {"vkCreateDevice:1800", 2600ms},  {"vkQueueSubmit:2050", 0ms},       {"vkQueueSubmit:2050", 150ms},
      {"vkQueueSubmit:1500", 1500ms},   {"vkCreateInstance:exit", 700ms},  {"vkCreateDevice:exit", 300ms},
      {"vkQueueSubmit:exit", 0ms},      {"vkQueueSubmit:exit", 1000ms},    {"vkCreateDevice:600000", 0ms},
      {"vkQueueSubmit:600000", 500ms},
  };
  int turn = 0;
  for (const auto& c : cases) {
    const Close close = turn++ % 2 == 0 ? Close::Window : Close::Signal;
    SCOPED_TRACE(std::string(c.hold) + ", closed " + std::to_string(c.closeAfter.count()) + " ms after the window showed" +
                 (close == Close::Window ? " by the window" : " by SIGTERM"));
    InstallerProcess installer({{"HOME", home_.string()},
                                {"TMPDIR", tmp_.string()},
                                {"DISPLAY", server.display()},
                                {"KV_DISPLAY_SCALE", "1"},
                                {"KV_HEADER_RENDERER", "gpu"},
                                {"LD_LIBRARY_PATH", KV_SLOW_VULKAN_DIR},
                                {"KV_TEST_VULKAN_HOLD", c.hold}});
    ASSERT_TRUE(installer.started());
    const std::string id = kvtest::waitForInstallerWindow();
    ASSERT_FALSE(id.empty()) << "no window appeared";
    std::this_thread::sleep_for(c.closeAfter);
    if (close == Close::Window)
      kvtest::sendDeleteWindow(x.display, std::stoul(id));
    else
      installer.sendSignal(SIGTERM);
    // Far less than the driver is held for in the last rows: the program never waits for it.
    EXPECT_EQ(installer.waitForExit(60s), std::optional<int>(0)) << "it crashed, or waited for the driver";
    EXPECT_TRUE(fs::is_empty(tmp_)) << "the payload folder outlived the program";
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(tmp_, ignored))
      fs::remove_all(entry.path(), ignored);
  }
}

}  // namespace
