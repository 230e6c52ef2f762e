// A shader quad drawing through Vulkan while the driver fails: each call that can fail is made to
// fail in turn over a whole life of the renderer (set-up, frames, a new size, the end with a frame
// still on the device). Every one must end in the processor's effect, with a reason, without a
// crash, and with nothing freed under the device: the validation layer, where installed, reports
// objects destroyed while in use and objects never destroyed.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "resources/embedded_files.h"
#include "support/InstallerProgram.h"
#include "support/TestSupport.h"
#include "support/VulkanHarness.h"
#include "toolkit/DriverWork.h"
#include "toolkit/OffscreenWindow.h"
#include "toolkit/ShaderQuad.h"

namespace {

using kvtest::VulkanHarness;
using visage::ShaderContext;
using visage::ShaderQuad;

// A look of its own, far from anything the header's packages draw, so that a device frame shown
// after the fall-back cannot pass for the effect. It hands the device tables of zeros, enough for
// the packages to draw.
class PlainEffect : public visage::ShaderEffect {
 public:
  static std::uint32_t pixel(int x, int y) {
    return 0xFF000055u | static_cast<std::uint32_t>(x * 7 & 0xFF) << 16 | static_cast<std::uint32_t>(y * 13 & 0xFF) << 8;
  }

  void renderRow(const ShaderContext&, int y, int x0, int x1, std::uint32_t* out) const override {
    rows.fetch_add(1);
    for (int x = x0; x < x1; ++x) out[x - x0] = pixel(x, y);
  }
  std::span<const std::byte> shaderData() const override { return tables; }
  ShaderDataChanges shaderDataChanges() const override { return {32, revision}; }

  std::vector<std::byte> tables = std::vector<std::byte>(4096);
  std::uint64_t revision = 1;
  mutable std::atomic<int> rows{0};
};

// Small, since a sweep makes more than a hundred of them.
constexpr int kFirstWidth = 20;
constexpr int kFirstHeight = 10;
constexpr int kWidth = 24;
constexpr int kHeight = 16;

// One life of a renderer behind a quad. The steps are fixed and the harness settles every fence
// it is asked about, so that every life makes the same calls in the same order.
struct Life {
  enum class Start { Awaited, Running };

  explicit Life(const visage::GpuOptions& options, Start start = Start::Awaited) : window(root, kWidth, kHeight) {
    root.addChild(&quad);
    quad.setBounds(0, 0, kFirstWidth, kFirstHeight);
    quad.setShaders(resources::shaders::vs_header, resources::shaders::fs_header, options);
    if (start == Start::Awaited) quad.waitForRenderer();
  }

  // Three frames, the device's shown from the second on; then a larger quad with grown tables (a
  // new target and a new storage buffer in each slot used) for two more. The last stays on the
  // device for the end of the life. Returns whether the device's frame showed last.
  bool frames() {
    for (int i = 0; i < 3; ++i) window.render();
    quad.setBounds(0, 0, kWidth, kHeight);
    effect->tables.resize(8192);
    ++effect->revision;
    window.render();
    const int before = effect->rows.load();
    window.render();
    return effect->rows.load() == before;
  }

  // Renders until the quad has gone over to the processor; false when `limit` passes first.
  bool renderUntilTheProcessorDraws(std::chrono::seconds limit) {
    return kvtest::waitUntil(
        [&] {
          window.render();
          return quad.renderer() == ShaderQuad::Renderer::Processor;
        },
        limit);
  }

  // Whether the window shows exactly the effect over the whole quad; `where` says where not.
  bool showsTheEffect(std::string& where) const {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        if (window.pixel(x, y) != PlainEffect::pixel(x, y)) {
          where = "pixel " + std::to_string(x) + "," + std::to_string(y);
          return false;
        }
      }
    }
    return true;
  }

  visage::Frame root;
  PlainEffect* effect = new PlainEffect;
  ShaderQuad quad{std::unique_ptr<visage::ShaderEffect>(effect)};
  visage::OffscreenWindow window;
};

std::string joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& text : texts) all += "\n  " + text;
  return all;
}

// Far beyond the quad's and the renderer's own bounds: what has not happened by then never will.
constexpr std::chrono::seconds kGuard = 5 * visage::kLongestDriverWait;

// The folders where the loader looks for drivers by default.
constexpr const char* kDriverFolders[] = {"/usr/local/share/vulkan/icd.d", "/usr/share/vulkan/icd.d",
                                          "/etc/vulkan/icd.d"};

// Every manifest of lavapipe's driver there (one per architecture, of which the loader takes the
// one it can load), joined as VK_DRIVER_FILES takes them; nullopt where there is none.
std::optional<std::string> lavapipeManifests() {
  std::vector<std::string> found;
  for (const char* folder : kDriverFolders) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("lvp_icd.") && name.ends_with(".json") && entry.is_regular_file(error))
        found.push_back(entry.path().string());
    }
  }
  if (found.empty()) return std::nullopt;
  std::sort(found.begin(), found.end());
  std::string joined = found.front();
  for (std::size_t i = 1; i < found.size(); ++i) joined += ":" + found[i];
  return joined;
}

class GpuQuadFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kLavapipe) {
      std::string folders;
      for (const char* folder : kDriverFolders) folders += std::string(folders.empty() ? "" : ", ") + folder;
      GTEST_SKIP() << "lavapipe's driver (lvp_icd.*.json) is in none of " << folders
                   << ": these tests fail and hang a driver's calls by the hundred, on the software device only";
    }
    VulkanHarness harness({});
    std::string error;
    if (!visage::VulkanDevice::open(harness.options(), error))
      GTEST_SKIP() << "no Vulkan device on this machine: " << error;
  }

  // Only lavapipe's driver: a real graphics card is not for failing calls by the hundred, and the
  // loader need not load every driver there is for each of more than a hundred lives.
  static inline const std::optional<std::string> kLavapipe = lavapipeManifests();
  kvtest::ScopedEnv drivers{"VK_DRIVER_FILES", kLavapipe};
  kvtest::ScopedEnv oldDrivers{"VK_ICD_FILENAMES", kLavapipe};
  // Lavapipe draws in its queue's own thread: frames this small need no more, and no threads are
  // started and ended with each device (that halves the test's time).
  kvtest::ScopedEnv rasterThreads{"LP_NUM_THREADS", "0"};
  // The loader, the driver and the layer stay loaded between lives, instead of being loaded and
  // relocated anew for each (the driver brings a whole compiler).
  std::vector<std::unique_ptr<void, int (*)(void*)>> kept = keepLoaded();

 private:
  static std::vector<std::unique_ptr<void, int (*)(void*)>> keepLoaded() {
    std::vector<std::unique_ptr<void, int (*)(void*)>> libraries;
    for (const char* name : {"libvulkan.so.1", "libvulkan_lvp.so", "libVkLayer_khronos_validation.so"}) {
      if (void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL)) libraries.emplace_back(library, dlclose);
    }
    return libraries;
  }
};

TEST_F(GpuQuadFaultTest, EveryFailingCallEndsInTheEffect) {
  std::uint64_t beforeTheEnd = 0;
  std::uint64_t allCalls = 0;
  bool validated = false;
  {
    VulkanHarness harness({.failAt = 0, .settleFences = true});
    {
      Life life(harness.options());
      ASSERT_EQ(life.quad.renderer(), ShaderQuad::Renderer::GraphicsCard) << life.quad.rendererDetail();
      ASSERT_TRUE(life.frames()) << "the device's frames do not show: " << life.quad.rendererDetail();
      beforeTheEnd = harness.fallibleCalls();
    }
    allCalls = harness.fallibleCalls();
    validated = harness.validated();
    ASSERT_TRUE(harness.validationErrors().empty()) << "without a fault:" << joined(harness.validationErrors());
    ASSERT_EQ(harness.devicesLeft(), 0);
  }
  ASSERT_GT(allCalls, beforeTheEnd) << "the life ends with a frame on the device";
  if (!validated) std::printf("(the Vulkan validation layer is not installed: lives run without it)\n");
  std::printf("%llu fallible calls in a life, %llu of them before its end\n", static_cast<unsigned long long>(allCalls),
              static_cast<unsigned long long>(beforeTheEnd));

  for (std::uint64_t failAt = 1; failAt <= allCalls; ++failAt) {
    VulkanHarness harness({.failAt = failAt, .settleFences = true});
    const auto named = [&] { return harness.failedCall() + " (call " + std::to_string(failAt) + ")"; };
    {
      Life life(harness.options());
      life.frames();
      if (failAt <= beforeTheEnd) {
        const std::string call = named();
        ASSERT_FALSE(harness.failedCall().empty()) << "call " << failAt << " was never made";
        ASSERT_EQ(life.quad.renderer(), ShaderQuad::Renderer::Processor) << call;
        const std::string& reason = life.quad.rendererDetail();
        EXPECT_TRUE(reason.rfind("The graphics card failed: ", 0) == 0 || reason.rfind("No Vulkan device: ", 0) == 0)
            << call << ": " << reason;
        EXPECT_NE(reason.find("(VK_ERROR_OUT_OF_HOST_MEMORY)"), std::string::npos) << call << ": " << reason;
        const int before = life.effect->rows.load();
        life.window.renderAll();
        EXPECT_EQ(life.effect->rows.load() - before, kHeight) << call << ": the effect draws every row";
        std::string where;
        EXPECT_TRUE(life.showsTheEffect(where)) << call << ": " << where;
      }
    }
    ASSERT_FALSE(harness.failedCall().empty()) << "call " << failAt << " was never made";
    EXPECT_TRUE(harness.validationErrors().empty()) << named() << ":" << joined(harness.validationErrors());
    // Only where the wait at the end fails is the device left with its objects.
    EXPECT_EQ(harness.devicesLeft(), failAt > beforeTheEnd ? 1 : 0) << named();
  }
}

// A driver that hangs or loses its device from a given point of the renderer's life on.
struct Breakdown {
  // How many submissions run; later ones are taken and never run. -1: all.
  int submitsToRun = -1;
  // How many waits and polls of fences (counted together) are answered before the device is lost;
  // later ones say that it is, once what it was given has ended (a lost device runs nothing).
  // -1: it is never lost.
  int answersBeforeLoss = -1;
};
Breakdown breakdown;
int submitsRun = 0;
int answersGiven = 0;
PFN_vkQueueSubmit realQueueSubmit = nullptr;
PFN_vkWaitForFences realWaitForFences = nullptr;
PFN_vkGetFenceStatus realGetFenceStatus = nullptr;

VKAPI_ATTR VkResult VKAPI_CALL hungSubmit(VkQueue queue, std::uint32_t count, const VkSubmitInfo* submits,
                                          VkFence fence) {
  if (breakdown.submitsToRun >= 0 && submitsRun >= breakdown.submitsToRun) return VK_SUCCESS;
  ++submitsRun;
  return realQueueSubmit(queue, count, submits, fence);
}

bool lostBy(VkDevice device, std::uint32_t count, const VkFence* fences) {
  if (breakdown.answersBeforeLoss < 0 || answersGiven++ < breakdown.answersBeforeLoss) return false;
  realWaitForFences(device, count, fences, VK_TRUE, 60'000'000'000);
  return true;
}

VKAPI_ATTR VkResult VKAPI_CALL lostWait(VkDevice device, std::uint32_t count, const VkFence* fences, VkBool32 all,
                                        std::uint64_t timeout) {
  if (lostBy(device, count, fences)) return VK_ERROR_DEVICE_LOST;
  return realWaitForFences(device, count, fences, all, timeout);
}

VKAPI_ATTR VkResult VKAPI_CALL lostStatus(VkDevice device, VkFence fence) {
  if (lostBy(device, 1, &fence)) return VK_ERROR_DEVICE_LOST;
  return realGetFenceStatus(device, fence);
}

// A device that never finishes what it is given holds neither the set-up nor the end of the
// renderer for long: both wait a bounded time, and a frame that waits longer sends the quad back
// to the effect; the renderer leaves the device's objects to it rather than free them under it. A
// lost device runs nothing, and its objects are freed. Either way the quad shows the effect, and
// the life ends.
TEST_F(GpuQuadFaultTest, HungOrLostDeviceEndsInTheEffect) {
  const struct {
    const char* what;
    Breakdown breakdown;
    const char* reason;
    int devicesLeft;
  } cases[] = {
      {"hung at the set-up", {.submitsToRun = 0}, "waiting for the upload (VK_TIMEOUT)", 1},
      {"hung at the first frame", {.submitsToRun = 1}, "the device stopped answering (VK_TIMEOUT)", 1},
      {"lost at the set-up", {.answersBeforeLoss = 0}, "waiting for the upload (VK_ERROR_DEVICE_LOST)", 0},
      {"lost at the first frame", {.answersBeforeLoss = 1}, "drawing a frame (VK_ERROR_DEVICE_LOST)", 0},
  };
  for (const auto& row : cases) {
    breakdown = row.breakdown;
    submitsRun = 0;
    answersGiven = 0;
    VulkanHarness harness({});
    visage::GpuOptions options = harness.options();
    options.adjustFunctions = [watch = options.adjustFunctions](visage::VulkanFunctions& vk) {
      VulkanHarness::standIn(vk.vkQueueSubmit, realQueueSubmit, &hungSubmit);
      VulkanHarness::standIn(vk.vkWaitForFences, realWaitForFences, &lostWait);
      VulkanHarness::standIn(vk.vkGetFenceStatus, realGetFenceStatus, &lostStatus);
      watch(vk);
    };
    {
      Life life(options);
      life.frames();
      EXPECT_TRUE(life.renderUntilTheProcessorDraws(kGuard)) << row.what << ": " << life.quad.rendererDetail();
      EXPECT_NE(life.quad.rendererDetail().find(row.reason), std::string::npos)
          << row.what << ": " << life.quad.rendererDetail();
      life.window.renderAll();
      std::string where;
      EXPECT_TRUE(life.showsTheEffect(where)) << row.what << ": " << where;
    }
    EXPECT_EQ(harness.devicesLeft(), row.devicesLeft) << row.what;
    EXPECT_TRUE(harness.validationErrors().empty()) << row.what << ":" << joined(harness.validationErrors());
  }
}

// A driver that hangs while the device is set up keeps neither the quad from going, as when its
// window closes, nor the effect from drawing meanwhile. Let go later, the set-up frees nothing on
// its own thread, which may by then run beside the program's exit: it leaves its device in place,
// and counts as driver work left running until its thread has ended.
TEST_F(GpuQuadFaultTest, HungSetUpKeepsNoWindowOpen) {
  for (const char* call : {"vkCreateInstance", "vkCreateDevice", "vkCreateGraphicsPipelines"}) {
    const visage::DriverWork before = visage::driverWork();
    VulkanHarness harness({.holdIn = call});
    auto life = std::make_unique<Life>(harness.options(), Life::Start::Running);
    ASSERT_TRUE(harness.holding(kGuard)) << call << " was never made";
    EXPECT_EQ(life->quad.renderer(), ShaderQuad::Renderer::Starting) << call;
    EXPECT_EQ(visage::driverWork().setUpsRunning, before.setUpsRunning + 1) << call;
    const int rowsBefore = life->effect->rows.load();
    life->window.render();
    EXPECT_EQ(life->effect->rows.load() - rowsBefore, kFirstHeight) << call << ": the effect draws meanwhile";

    // Should the quad wait for the driver regardless, the guard lets the driver go in the end, so
    // that the test ends and says so.
    std::atomic<bool> gone{false};
    std::thread guard([&] {
      kvtest::waitUntil([&] { return gone.load(); }, kGuard);
      harness.release();
    });
    life.reset();
    const bool goneWhileHeld = harness.holding(std::chrono::milliseconds(0));
    EXPECT_TRUE(visage::driverWork().any()) << call << ": the set-up runs on, and the program must know";
    gone = true;
    guard.join();
    EXPECT_TRUE(goneWhileHeld) << call << ": the quad waited for the driver until it was let go";

    harness.release();
    EXPECT_TRUE(kvtest::waitUntil(
        [&] { return harness.heldCallReturned() && visage::driverWork().setUpsRunning == before.setUpsRunning; },
        kGuard))
        << call << ": the set-up never ended";
    EXPECT_EQ(harness.instancesLeft(), 1) << call << ": the set-up freed what it made";
    EXPECT_EQ(harness.devicesLeft(), 1) << call << ": the set-up freed what it made";
    EXPECT_EQ(visage::driverWork().devicesLeftInPlace, before.devicesLeftInPlace + 1) << call;
    EXPECT_TRUE(harness.validationErrors().empty()) << call << ":" << joined(harness.validationErrors());
  }
}

}  // namespace
