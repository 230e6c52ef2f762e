// A shader quad drawing through Vulkan while the driver fails: each call that can fail is made to
// fail in turn over a whole life of the renderer (set-up, frames, a new size, the end with a frame
// still on the device). Every one must end in the processor's effect, with a reason, without a
// crash, and with nothing freed under the device: the validation layer, where installed, reports
// objects destroyed while in use and objects never destroyed.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "resources/embedded_files.h"
#include "support/TestSupport.h"
#include "support/VulkanHarness.h"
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
  explicit Life(const visage::GpuOptions& options) : window(root, kWidth, kHeight) {
    root.addChild(&quad);
    quad.setBounds(0, 0, kFirstWidth, kFirstHeight);
    quad.setShaders(resources::shaders::vs_header, resources::shaders::fs_header, options);
    quad.waitForRenderer();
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

class GpuQuadFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VulkanHarness harness({});
    std::string error;
    if (!visage::VulkanDevice::open(harness.options(), error))
      GTEST_SKIP() << "no Vulkan device on this machine: " << error;
  }

  // Only lavapipe's driver, where it is installed: the loader need not load every driver there is
  // for each of more than a hundred lives.
  kvtest::ScopedEnv drivers{"VK_DRIVER_FILES", lavapipeManifest()};
  kvtest::ScopedEnv oldDrivers{"VK_ICD_FILENAMES", lavapipeManifest()};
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

  static std::optional<std::string> lavapipeManifest() {
    const std::filesystem::path manifest = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    std::error_code error;
    if (!std::filesystem::is_regular_file(manifest, error)) return std::nullopt;
    return manifest.string();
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

// Submissions from the given one on are taken and never run, as by a hung driver.
PFN_vkQueueSubmit realQueueSubmit = nullptr;
int submitsRun = 0;
int submitsToRun = 0;

VKAPI_ATTR VkResult VKAPI_CALL hungSubmit(VkQueue queue, std::uint32_t count, const VkSubmitInfo* submits,
                                          VkFence fence) {
  if (submitsRun >= submitsToRun) return VK_SUCCESS;
  ++submitsRun;
  return realQueueSubmit(queue, count, submits, fence);
}

// A device that never finishes what it is given holds neither the set-up nor the end of the
// renderer for long: both wait a bounded time, then the renderer leaves the device's objects to
// it rather than free them under it. The quad shows the effect meanwhile, and the life ends.
TEST_F(GpuQuadFaultTest, HungDeviceHoldsNothingForLong) {
  const struct {
    const char* what;
    int submitsToRun;
    ShaderQuad::Renderer renderer;
    const char* reason;
  } cases[] = {
      {"hung at the set-up", 0, ShaderQuad::Renderer::Processor, "waiting for the upload (VK_TIMEOUT)"},
      {"hung at the first frame", 1, ShaderQuad::Renderer::GraphicsCard, ""},
  };
  for (const auto& row : cases) {
    submitsRun = 0;
    submitsToRun = row.submitsToRun;
    VulkanHarness harness({});
    visage::GpuOptions options = harness.options();
    options.adjustFunctions = [watch = options.adjustFunctions](visage::VulkanFunctions& vk) {
      if (vk.vkQueueSubmit && vk.vkQueueSubmit != hungSubmit) {
        realQueueSubmit = vk.vkQueueSubmit;
        vk.vkQueueSubmit = hungSubmit;
      }
      watch(vk);
    };
    {
      Life life(options);
      life.frames();
      const std::string& reason = life.quad.rendererDetail();
      EXPECT_EQ(life.quad.renderer(), row.renderer) << row.what << ": " << reason;
      EXPECT_NE(reason.find(row.reason), std::string::npos) << row.what << ": " << reason;
      std::string where;
      EXPECT_TRUE(life.showsTheEffect(where)) << row.what << ": " << where;
    }
    EXPECT_EQ(harness.devicesLeft(), 1) << row.what;
    EXPECT_TRUE(harness.validationErrors().empty()) << row.what << ":" << joined(harness.validationErrors());
  }
}

}  // namespace
