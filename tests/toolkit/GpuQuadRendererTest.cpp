// The shader packages on a Vulkan device: a failing call, at set-up or while running, leaves a
// renderer that says why and draws nothing more.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resources/embedded_files.h"
#include "toolkit/GpuQuadRenderer.h"

namespace {

using visage::GpuQuadRenderer;
using visage::VulkanFunctions;

// The real functions, for the stubs that fail only after a while.
PFN_vkQueueSubmit realQueueSubmit = nullptr;
int submitsLeft = 0;

VKAPI_ATTR VkResult VKAPI_CALL failDevice(VkPhysicalDevice, const VkDeviceCreateInfo*, const VkAllocationCallbacks*,
                                          VkDevice*) {
  return VK_ERROR_INITIALIZATION_FAILED;
}
VKAPI_ATTR VkResult VKAPI_CALL failPipeline(VkDevice, VkPipelineCache, std::uint32_t,
                                            const VkGraphicsPipelineCreateInfo*, const VkAllocationCallbacks*,
                                            VkPipeline*) {
  return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}
VKAPI_ATTR VkResult VKAPI_CALL failMemory(VkDevice, const VkMemoryAllocateInfo*, const VkAllocationCallbacks*,
                                          VkDeviceMemory*) {
  return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}
VKAPI_ATTR VkResult VKAPI_CALL loseDevice(VkDevice, VkFence) { return VK_ERROR_DEVICE_LOST; }
VKAPI_ATTR VkResult VKAPI_CALL submitThenFail(VkQueue queue, std::uint32_t count, const VkSubmitInfo* submits,
                                              VkFence fence) {
  if (submitsLeft-- <= 0) return VK_ERROR_DEVICE_LOST;
  return realQueueSubmit(queue, count, submits, fence);
}

visage::GpuOptions optionsWith(void (*adjust)(VulkanFunctions&)) {
  visage::GpuOptions options;
  options.choice = visage::RendererChoice::Gpu;
  if (adjust) options.adjustFunctions = adjust;
  return options;
}

std::unique_ptr<GpuQuadRenderer> makeRenderer(const visage::GpuOptions& options, std::string& error) {
  return GpuQuadRenderer::create(options, resources::shaders::vs_header, resources::shaders::fs_header,
                                 visage::BlendMode::Alpha, error);
}

class GpuQuadRendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    if (!makeRenderer(optionsWith(nullptr), error)) GTEST_SKIP() << "no Vulkan device on this machine: " << error;
  }

  // A frame of the header's size; the tables are zeros, which is enough to draw something.
  GpuQuadRenderer::Frame frame() const { return {120, 40, {0, 0, 120, 40}, 1.0f, storage}; }

  std::vector<std::byte> storage = std::vector<std::byte>(4096);
};

TEST_F(GpuQuadRendererTest, FailingCallAtSetUpIsAnError) {
  const struct {
    const char* what;
    void (*adjust)(VulkanFunctions&);
    const char* reason;
  } cases[] = {
      {"device", [](VulkanFunctions& vk) { vk.vkCreateDevice = failDevice; }, "No Vulkan device: "},
      {"pipeline", [](VulkanFunctions& vk) { vk.vkCreateGraphicsPipelines = failPipeline; }, "building the pipeline"},
      {"memory", [](VulkanFunctions& vk) { vk.vkAllocateMemory = failMemory; }, "allocating memory"},
      {"upload", [](VulkanFunctions& vk) { vk.vkQueueSubmit = [](VkQueue, std::uint32_t, const VkSubmitInfo*, VkFence) {
                   return VK_ERROR_DEVICE_LOST;
                 }; },
       "submitting"},
  };
  for (const auto& row : cases) {
    std::string error;
    EXPECT_EQ(makeRenderer(optionsWith(row.adjust), error), nullptr) << row.what;
    EXPECT_NE(error.find(row.reason), std::string::npos) << row.what << ": " << error;
  }
}

TEST_F(GpuQuadRendererTest, DeviceLostWhileRunningEndsItForGood) {
  const struct {
    const char* what;
    void (*adjust)(VulkanFunctions&);
  } cases[] = {
      {"lost while drawing", [](VulkanFunctions& vk) { vk.vkGetFenceStatus = loseDevice; }},
      {"lost at a submit",
       [](VulkanFunctions& vk) {
         if (vk.vkQueueSubmit != submitThenFail) realQueueSubmit = vk.vkQueueSubmit;
         vk.vkQueueSubmit = submitThenFail;
       }},
  };
  for (const auto& row : cases) {
    submitsLeft = 2;  // the gradient's upload and the first frame
    std::string error;
    auto renderer = makeRenderer(optionsWith(row.adjust), error);
    ASSERT_NE(renderer, nullptr) << row.what << ": " << error;
    bool ok = true;
    for (int i = 0; i < 4 && ok; ++i) {
      ok = renderer->submit(frame()) && (renderer->newest(), !renderer->failed());
    }
    EXPECT_FALSE(ok) << row.what;
    EXPECT_TRUE(renderer->failed()) << row.what;
    EXPECT_NE(renderer->failure().find("The graphics card failed: "), std::string::npos) << renderer->failure();
    EXPECT_EQ(renderer->newest(), nullptr) << row.what;
    EXPECT_FALSE(renderer->submit(frame())) << row.what << ": refused for good";
  }
}

TEST_F(GpuQuadRendererTest, FinishedFramesComeBackNewestFirst) {
  std::string error;
  auto renderer = makeRenderer(optionsWith(nullptr), error);
  ASSERT_NE(renderer, nullptr) << error;
  EXPECT_EQ(renderer->newest(), nullptr) << "nothing submitted yet";
  for (const float time : {1.0f, 2.0f, 3.0f}) {
    GpuQuadRenderer::Frame next = frame();
    next.time = time;
    ASSERT_TRUE(renderer->submit(next));
  }
  ASSERT_TRUE(renderer->finish()) << renderer->failure();
  const GpuQuadRenderer::Image* image = renderer->newest();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->time, 3.0f);
  EXPECT_EQ(image->visible, (visage::IntRect{0, 0, 120, 40}));
  EXPECT_EQ(image->pixels[0] >> 24, 0xFFu) << "opaque";
}

}  // namespace
