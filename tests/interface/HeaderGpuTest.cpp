// The header background drawn by the shader packages on a Vulkan device (lavapipe in CI) against
// the processor's effect, and the quad's way back to the effect whenever the device cannot serve.
// The validation layer watches every renderer where it is installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "interface/HeaderBackground.h"
#include "resources/embedded_files.h"
#include "support/InstallerProgram.h"
#include "support/TestSupport.h"
#include "support/VulkanHarness.h"
#include "toolkit/Clock.h"
#include "toolkit/GpuQuadRenderer.h"
#include "toolkit/OffscreenWindow.h"
#include "toolkit/ShaderQuad.h"

namespace {

using kvinstaller::HeaderBackground;
using visage::GpuQuadRenderer;
using visage::IntRect;
using visage::ShaderContext;
using visage::ShaderQuad;

int largestChannelDifference(std::uint32_t a, std::uint32_t b) {
  int largest = 0;
  for (int shift = 0; shift < 32; shift += 8)
    largest = std::max(largest, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
  return largest;
}

PFN_vkGetFenceStatus realFenceStatus = nullptr;
PFN_vkWaitForFences realWaitForFences = nullptr;
int finishedFrames = 0;

// The device is lost once it has finished three frames. A lost device runs nothing: what it was
// given has ended by the time it says so.
VKAPI_ATTR VkResult VKAPI_CALL lostLater(VkDevice device, VkFence fence) {
  if (finishedFrames >= 3) {
    realWaitForFences(device, 1, &fence, VK_TRUE, 60'000'000'000);
    return VK_ERROR_DEVICE_LOST;
  }
  const VkResult result = realFenceStatus(device, fence);
  finishedFrames += result == VK_SUCCESS;
  return result;
}

void loseTheDeviceLater(visage::VulkanFunctions& vk) {
  kvtest::VulkanHarness::standIn(vk.vkGetFenceStatus, realFenceStatus, &lostLater);
  if (vk.vkWaitForFences) realWaitForFences = vk.vkWaitForFences;
}

// The worst channel difference between the device's image of `visible` and the effect's.
int worstDifference(GpuQuadRenderer& renderer, const ShaderContext& context, const IntRect& visible, int& pixelsOff) {
  HeaderBackground background;
  background.prepare(context);
  if (!renderer.submit({context.width, context.height, visible, context.time, background.shaderData()}) ||
      !renderer.finish()) {
    ADD_FAILURE() << renderer.failure();
    return 256;
  }
  const GpuQuadRenderer::Image* image = renderer.newest();
  if (!image || image->visible != visible) {
    ADD_FAILURE() << "no image of the frame";
    return 256;
  }
  int worst = 0;
  pixelsOff = 0;
  std::vector<std::uint32_t> row(static_cast<std::size_t>(visible.width()));
  for (int y = visible.y0; y < visible.y1; ++y) {
    background.renderRow(context, y, visible.x0, visible.x1, row.data());
    const std::uint32_t* device = image->pixels + static_cast<std::size_t>(y - visible.y0) * image->stride;
    for (int x = 0; x < visible.width(); ++x) {
      const int difference = largestChannelDifference(row[static_cast<std::size_t>(x)], device[x]);
      worst = std::max(worst, difference);
      pixelsOff += difference > 0;
    }
  }
  return worst;
}

// One renderer at a time, each watched by the validation layer where it is installed; a test
// fails on any error it reports.
class HeaderGpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    if (!makeRenderer(error)) GTEST_SKIP() << "no Vulkan device on this machine: " << error;
  }
  void TearDown() override {
    std::string errors;
    for (const std::string& error : harness_.validationErrors()) errors += "\n  " + error;
    EXPECT_TRUE(errors.empty()) << "the validation layer reports:" << errors;
    if (!harness_.validated()) std::printf("(the Vulkan validation layer is not installed: tests run without it)\n");
  }

  visage::GpuOptions gpuOptions() const { return harness_.options(); }
  std::unique_ptr<GpuQuadRenderer> makeRenderer(std::string& error) const {
    return GpuQuadRenderer::create(gpuOptions(), resources::shaders::vs_header, resources::shaders::fs_header, error);
  }

  kvtest::VulkanHarness harness_{{}};
};

// Whole frames at the window's two usual scales, before, during and long after the swirl settles.
TEST_F(HeaderGpuTest, FrameMatchesTheProcessorWithinOneLevel) {
  std::string error;
  const std::unique_ptr<GpuQuadRenderer> renderer = makeRenderer(error);
  ASSERT_TRUE(renderer) << error;
  for (const IntRect size : {IntRect{0, 0, 600, 216}, IntRect{0, 0, 1200, 432}}) {
    for (const float time : {0.0f, 2.0f, 10.0f, 100.0f, 600.0f}) {
      int pixelsOff = 0;
      EXPECT_LE(worstDifference(*renderer, {size.x1, size.y1, time}, size, pixelsOff), 1)
          << size.x1 << "x" << size.y1 << " at T = " << time << " (" << pixelsOff << " pixels differ)";
    }
  }
}

// A cropped quad draws only its visible part, and that part as the whole quad would show it.
TEST_F(HeaderGpuTest, CroppedQuadShowsItsPartUnchanged) {
  std::string error;
  const std::unique_ptr<GpuQuadRenderer> renderer = makeRenderer(error);
  ASSERT_TRUE(renderer) << error;
  const ShaderContext context{600, 300, 10.0f};
  for (const IntRect visible : {IntRect{0, 0, 600, 216}, IntRect{37, 20, 437, 150}, IntRect{599, 299, 600, 300}}) {
    int pixelsOff = 0;
    EXPECT_LE(worstDifference(*renderer, context, visible, pixelsOff), 1)
        << "visible " << visible.x0 << "," << visible.y0 << " to " << visible.x1 << "," << visible.y1;
  }
}

// The background as the header bar holds it, counting the rows the processor computes.
class CountingBackground : public visage::ShaderEffect {
 public:
  void prepare(const ShaderContext& context) override { background.prepare(context); }
  void renderRow(const ShaderContext& context, int y, int x0, int x1, std::uint32_t* out) const override {
    rows.fetch_add(1);
    background.renderRow(context, y, x0, x1, out);
  }
  std::span<const std::byte> shaderData() const override { return background.shaderData(); }
  ShaderDataChanges shaderDataChanges() const override { return background.shaderDataChanges(); }

  HeaderBackground background;
  mutable std::atomic<int> rows{0};
};

// A quad of 200 x 90 units cropped by its parent to the top 60, on a frozen clock, at a display
// scale of `scale` pixels a unit.
struct Window {
  explicit Window(visage::GpuOptions options, int scale = 1) : scale(scale), window(root, 200, 100, scale) {
    root.addChild(&parent);
    parent.addChild(&quad);
    parent.setBounds(0, 0, 200, 60);
    quad.setBounds(0, 0, 200, 90);
    quad.setShaders(resources::shaders::vs_header, resources::shaders::fs_header, std::move(options));
    quad.waitForRenderer();
  }

  // Renders until a frame shows without the processor's help, or gives up once the quad's own
  // bounds are long past, however slow the machine.
  bool renderUntilTheDeviceShows() {
    const auto deadline = std::chrono::steady_clock::now() + 5 * visage::kLongestDriverWait;
    while (std::chrono::steady_clock::now() < deadline) {
      const int before = effect->rows.load();
      window.render();
      if (quad.renderer() == ShaderQuad::Renderer::GraphicsCard && effect->rows.load() == before) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Gives the device time to finish what it was handed, so that the next draw shows a newer frame.
  void letTheDeviceCatchUp() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

  // The worst channel difference of the window from the processor's effect at `time` at full
  // resolution, over the visible rows; below them the window stays black.
  int worstAgainstTheEffect(float time) {
    HeaderBackground expected;
    const ShaderContext context{200 * scale, 90 * scale, time};
    expected.prepare(context);
    std::vector<std::uint32_t> row(static_cast<std::size_t>(context.width));
    int worst = 0;
    for (int y = 0; y < 60 * scale; ++y) {
      expected.renderRow(context, y, 0, context.width, row.data());
      for (int x = 0; x < context.width; ++x)
        worst = std::max(worst, largestChannelDifference(window.pixel(x, y), row[static_cast<std::size_t>(x)]));
    }
    for (int x = 0; x < context.width; x += 13)
      worst = std::max(worst, largestChannelDifference(window.pixel(x, 60 * scale), 0xFF000000u));
    return worst;
  }

  int scale;

  visage::Frame root;
  visage::Frame parent;
  CountingBackground* effect = new CountingBackground;
  ShaderQuad quad{std::unique_ptr<visage::ShaderEffect>(effect)};
  visage::OffscreenWindow window;
};

// At scale 2 too, where the processor would compute at logical resolution, the device computes
// every pixel. At T = 12 s, with the swirl under way.
TEST_F(HeaderGpuTest, QuadShowsTheDevicesFramesOfOnlyTheVisibleRows) {
  visage::Clock::freeze();
  for (const int scale : {1, 2}) {
    Window f(gpuOptions(), scale);
    visage::Clock::advance(std::chrono::seconds(12));  // the window's time starts with the window
    ASSERT_EQ(f.window.host().windowSeconds(), 12.0);
    f.quad.setLogicalResolution(true);
    ASSERT_EQ(f.quad.renderer(), ShaderQuad::Renderer::GraphicsCard) << f.quad.rendererDetail();
    f.window.render();
    EXPECT_GT(f.effect->rows.load(), 0) << "the first frame, before the device has one";
    ASSERT_TRUE(f.renderUntilTheDeviceShows()) << "scale " << scale;
    EXPECT_LE(f.worstAgainstTheEffect(12.0f), 1) << "scale " << scale;
  }
  visage::Clock::resume();
}

// The device gets the tables again when they change, though most frames carry only the frame's
// own constants. Every slot holds the first tables before they change (the device shows several
// frames in a row); after the change, each frame the device shows is one drawn before it or
// matches the effect at the new time.
TEST_F(HeaderGpuTest, QuadFollowsTheTablesWhenTheyChange) {
  constexpr float kBefore = 12.0f;
  constexpr float kAfter = 612.0f;
  visage::Clock::freeze();
  Window f(gpuOptions());
  visage::Clock::advance(std::chrono::seconds(12));  // the window's time starts with the window
  ASSERT_EQ(f.window.host().windowSeconds(), kBefore);
  ASSERT_EQ(f.quad.renderer(), ShaderQuad::Renderer::GraphicsCard) << f.quad.rendererDetail();
  for (int shown = 0; shown < 6; ++shown) {
    ASSERT_TRUE(f.renderUntilTheDeviceShows());
    EXPECT_LE(f.worstAgainstTheEffect(kBefore), 1) << "before, frame " << shown;
    f.letTheDeviceCatchUp();
  }
  const std::uint64_t revision = f.effect->shaderDataChanges().revision;

  visage::Clock::advance(std::chrono::seconds(600));
  ASSERT_EQ(f.window.host().windowSeconds(), kAfter);
  int newFrames = 0;
  for (int shown = 0; shown < 40 && newFrames < 6; ++shown) {
    ASSERT_TRUE(f.renderUntilTheDeviceShows());
    if (f.worstAgainstTheEffect(kAfter) <= 1) {
      ++newFrames;
    } else {
      ASSERT_EQ(newFrames, 0) << "a frame after the change differs from the effect: tables left behind";
      ASSERT_LE(f.worstAgainstTheEffect(kBefore), 1) << "a frame after the change differs from the effect";
    }
    f.letTheDeviceCatchUp();
  }
  ASSERT_NE(f.effect->shaderDataChanges().revision, revision) << "the tables stayed as they were: no test";
  EXPECT_EQ(newFrames, 6) << "the device's frames of the new time never showed";
  visage::Clock::resume();
}

// Every way the device cannot serve ends with the processor's effect, image for image.
TEST_F(HeaderGpuTest, QuadFallsBackToTheEffect) {
  kvtest::TempDir folder;
  const std::string noDrivers = (folder / "none.json").string();
  const struct {
    const char* what;
    visage::RendererChoice choice;
    const char* loader;
    bool withoutDrivers;
    void (*adjust)(visage::VulkanFunctions&);
    bool showsFirst;  // whether the device shows frames before it fails
    const char* reason;
  } cases[] = {
      {"no loader", visage::RendererChoice::Gpu, "libvulkan-missing.so.1", false, nullptr, false, "cannot load"},
      {"no device", visage::RendererChoice::Gpu, "libvulkan.so.1", true, nullptr, false, "No Vulkan device"},
      {"the processor chosen", visage::RendererChoice::Cpu, "libvulkan.so.1", false, nullptr, false, "chosen"},
      {"a failing call",
       visage::RendererChoice::Gpu,
       "libvulkan.so.1",
       false,
       [](visage::VulkanFunctions& vk) {
         vk.vkCreateShaderModule = [](VkDevice, const VkShaderModuleCreateInfo*, const VkAllocationCallbacks*,
                                      VkShaderModule*) { return VK_ERROR_OUT_OF_HOST_MEMORY; };
       },
       false,
       "loading a shader"},
      {"the device lost while running",
       visage::RendererChoice::Gpu,
       "libvulkan.so.1",
       false,
       loseTheDeviceLater,
       true,
       "The graphics card failed"},
  };
  visage::Clock::freeze();
  for (const auto& row : cases) {
    kvtest::ScopedEnv icd("VK_ICD_FILENAMES", row.withoutDrivers ? std::optional<std::string>(noDrivers) : std::nullopt);
    kvtest::ScopedEnv driver("VK_DRIVER_FILES", row.withoutDrivers ? std::optional<std::string>(noDrivers) : std::nullopt);
    // Without drivers the loader's complaint would reach the layer's messenger: no layer there.
    visage::GpuOptions options = row.withoutDrivers ? visage::GpuOptions{} : gpuOptions();
    options.choice = row.choice;
    options.loader = row.loader;
    if (row.adjust) {
      options.adjustFunctions = [adjust = row.adjust, watch = options.adjustFunctions](visage::VulkanFunctions& vk) {
        adjust(vk);
        watch(vk);
      };
    }
    finishedFrames = 0;
    Window f(std::move(options));
    if (row.showsFirst) {
      EXPECT_TRUE(f.renderUntilTheDeviceShows()) << row.what;
    }
    // Waits for the failure as long as the quad's own bounds allow, however slow the machine (the
    // layer makes every call dearer).
    kvtest::waitUntil(
        [&] {
          f.window.render();
          return f.quad.renderer() == ShaderQuad::Renderer::Processor;
        },
        5 * visage::kLongestDriverWait);
    ASSERT_EQ(f.quad.renderer(), ShaderQuad::Renderer::Processor) << row.what;
    EXPECT_NE(f.quad.rendererDetail().find(row.reason), std::string::npos) << row.what << ": " << f.quad.rendererDetail();
    visage::Clock::advance(std::chrono::milliseconds(500));
    const int before = f.effect->rows.load();
    f.window.render();
    EXPECT_EQ(f.effect->rows.load() - before, 60) << row.what << ": the effect draws the visible rows";
    EXPECT_EQ(f.worstAgainstTheEffect(static_cast<float>(f.window.host().windowSeconds())), 0) << row.what;
  }
  visage::Clock::resume();
}

}  // namespace
