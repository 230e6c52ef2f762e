// The shader packages on a Vulkan device: a failing call, at set-up or while running, leaves a
// renderer that says why and draws nothing more.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resources/embedded_files.h"
#include "toolkit/GpuQuadRenderer.h"
#include "toolkit/ShaderPackage.h"

namespace {

using visage::GpuQuadRenderer;
using visage::VulkanFunctions;

// The real functions, for the stubs that fail only after a while.
PFN_vkQueueSubmit realQueueSubmit = nullptr;
// Number of calls that submitThenFail still passes on to the real vkQueueSubmit before it starts
// reporting a lost device; each case of the running test sets it again before making its renderer.
int submitsLeft = 0;

// Stands in for vkCreateDevice and fails before any device exists, so create has to report a
// missing device ("No Vulkan device: ") rather than a later step.
VKAPI_ATTR VkResult VKAPI_CALL failDevice(VkPhysicalDevice, const VkDeviceCreateInfo*, const VkAllocationCallbacks*,
                                          VkDevice*) {
  return VK_ERROR_INITIALIZATION_FAILED;
}
// Stands in for vkCreateGraphicsPipelines and reports a memory failure without writing any
// pipeline handle, so set-up stops at building the pipeline.
VKAPI_ATTR VkResult VKAPI_CALL failPipeline(VkDevice, VkPipelineCache, std::uint32_t,
                                            const VkGraphicsPipelineCreateInfo*, const VkAllocationCallbacks*,
                                            VkPipeline*) {
  return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}
// Stands in for vkAllocateMemory and reports a memory failure for every allocation, so the first
// allocation during set-up stops it.
VKAPI_ATTR VkResult VKAPI_CALL failMemory(VkDevice, const VkMemoryAllocateInfo*, const VkAllocationCallbacks*,
                                          VkDeviceMemory*) {
  return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}
// Every fence poll reports a lost device, so the loss is first seen when the renderer checks
// whether a submitted frame is done.
VKAPI_ATTR VkResult VKAPI_CALL loseDevice(VkDevice, VkFence) { return VK_ERROR_DEVICE_LOST; }
VKAPI_ATTR VkResult VKAPI_CALL submitThenFail(VkQueue queue, std::uint32_t count, const VkSubmitInfo* submits,
                                              VkFence fence) {
  // Post-decrement: with submitsLeft = 2 the first call sees 2 and the second sees 1, so both go
  // to the real function; the third sees 0 and fails, as does every call after it.
  if (submitsLeft-- <= 0) return VK_ERROR_DEVICE_LOST;
  return realQueueSubmit(queue, count, submits, fence);
}

// Forces the GPU renderer and installs adjust only when one is given. The renderer then hands its
// function table to adjust, which lets a test swap single entries for the stubs above.
visage::GpuOptions optionsWith(void (*adjust)(VulkanFunctions&)) {
  visage::GpuOptions options;
  options.choice = visage::RendererChoice::Gpu;
  if (adjust) options.adjustFunctions = adjust;
  return options;
}

// Builds a renderer from the header's embedded vertex and fragment stages; on failure it returns
// null and error holds the reason.
std::unique_ptr<GpuQuadRenderer> makeRenderer(const visage::GpuOptions& options, std::string& error) {
  return GpuQuadRenderer::create(options, resources::shaders::vs_header, resources::shaders::fs_header, error);
}

// A package read back and written out again, so that a test can change what it declares.
class PackageWriter {
 public:
  // Writes the package in the byte layout that readShaderPackage takes. It starts with an 8-byte
  // header: the "VSGP" magic, the format version, the stage and two zero bytes. Then come
  // little-endian words: the origin, the workgroup size, each uniform block with its members, the
  // four record lists, and finally the code size in bytes followed by the code.
  explicit PackageWriter(const visage::ShaderPackage& package) {
    bytes_ = std::string("VSGP") + char{visage::ShaderPackage::kFormatVersion} + static_cast<char>(package.stage) +
             std::string(2, '\0');
    u32(package.origin);
    for (std::uint32_t size : package.workgroupSize) u32(size);
    u32(static_cast<std::uint32_t>(package.uniformBlocks.size()));
    for (const auto& block : package.uniformBlocks) {
      name(block.name);
      u32(block.binding);
      u32(block.size);
      u32(static_cast<std::uint32_t>(block.members.size()));
      for (const auto& member : block.members) {
        name(member.name);
        u32(member.offset);
        u32(member.size);
      }
    }
    records(package.samplers, &visage::ShaderPackage::Sampler::slot, &visage::ShaderPackage::Sampler::binding);
    records(package.storageBuffers, &visage::ShaderPackage::StorageBuffer::binding,
            &visage::ShaderPackage::StorageBuffer::fixedSize);
    records(package.inputs, &visage::ShaderPackage::Variable::location, &visage::ShaderPackage::Variable::components);
    records(package.outputs, &visage::ShaderPackage::Variable::location, &visage::ShaderPackage::Variable::components);
    // The code is held as 32-bit words, so its byte count is four times its length; the words are
    // then appended as they lie in memory.
    u32(static_cast<std::uint32_t>(package.code.size() * 4));
    bytes_.append(reinterpret_cast<const char*>(package.code.data()), package.code.size() * 4);
  }

  // Valid as long as the writer.
  visage::EmbeddedFile file(const char* fileName) const { return {fileName, bytes_.data(), bytes_.size()}; }

 private:
  // Least significant byte first: 0x01020304 is written as 04 03 02 01.
  void u32(std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
  // Writes a length word, then the text, then zeros up to a multiple of four. A 5-byte name gets
  // (4 - 1) % 4 = 3 zeros and an 8-byte name gets (4 - 0) % 4 = 0, so the next field always starts
  // on a word boundary.
  void name(const std::string& text) {
    u32(static_cast<std::uint32_t>(text.size()));
    bytes_ += text;
    bytes_.append((4 - text.size() % 4) % 4, '\0');
  }
  // Writes a count, then each record's name and two of its 32-bit fields, picked by member
  // pointer, so samplers, storage buffers, inputs and outputs all share one writer.
  template <typename Record>
  void records(const std::vector<Record>& list, std::uint32_t Record::*first, std::uint32_t Record::*second) {
    u32(static_cast<std::uint32_t>(list.size()));
    for (const Record& record : list) {
      name(record.name);
      u32(record.*first);
      u32(record.*second);
    }
  }

  // The whole package. file() points into this string, so the writer must outlive any renderer
  // creation that reads from it.
  std::string bytes_;
};

// Reads the embedded fragment stage so that a test can change its declarations. EXPECT is used
// rather than ASSERT because gtest's ASSERT cannot be used in a function that returns a value.
visage::ShaderPackage headerFragmentStage() {
  visage::ShaderPackage package;
  std::string error;
  EXPECT_TRUE(visage::readShaderPackage(
      std::string_view(resources::shaders::fs_header.data, resources::shaders::fs_header.size), package, error))
      << error;
  return package;
}

class GpuQuadRendererTest : public ::testing::Test {
 protected:
  // Every test in this fixture is skipped when a plain renderer cannot be made on this machine;
  // the renderer built for the check is thrown away at once.
  void SetUp() override {
    std::string error;
    if (!makeRenderer(optionsWith(nullptr), error)) GTEST_SKIP() << "no Vulkan device on this machine: " << error;
  }

  // A frame of the header's size; the tables are zeros, which is enough to draw something.
  GpuQuadRenderer::Frame frame() const { return {120, 40, {0, 0, 120, 40}, 1.0f, storage}; }

  // 4096 zero bytes given as the tables of every frame.
  std::vector<std::byte> storage = std::vector<std::byte>(4096);
};

// Each row swaps one Vulkan entry point so that a different set-up step fails. Creation must then
// return null, and its error must contain the row's reason.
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
    // The row name is streamed into the failure message so that a failing row can be identified.
    EXPECT_EQ(makeRenderer(optionsWith(row.adjust), error), nullptr) << row.what;
    EXPECT_NE(error.find(row.reason), std::string::npos) << row.what << ": " << error;
  }
}

// Every row hands create a stage pair it cannot use. The error must then begin with the common
// prefix and name the specific problem.
TEST_F(GpuQuadRendererTest, PackagesThatDoNotFitAreRefused) {
  visage::ShaderPackage wide = headerFragmentStage();
  // at(0) throws if the stage declares no uniform block, which stops the test instead of letting
  // it write past the end of the list.
  wide.uniformBlocks.at(0).size = 1024;  // more than the room each block gets in a frame's buffer
  // Kept alive for the whole table, because its file() entry points into the writer's bytes.
  const PackageWriter wideBlock(wide);
  const struct {
    const char* what;
    visage::EmbeddedFile vertex;
    visage::EmbeddedFile fragment;
    const char* reason;
  } cases[] = {
      {"a fragment stage for the vertex stage", resources::shaders::fs_header, resources::shaders::fs_header,
       "fs_header: not the stage it is used for"},
      {"an unnamed one",
       {nullptr, resources::shaders::fs_header.data, resources::shaders::fs_header.size},
       resources::shaders::fs_header,
       "a package: not the stage"},
      {"one missing", {}, resources::shaders::fs_header, "a package: missing"},
      {"a uniform block of 1024 bytes", resources::shaders::vs_header, wideBlock.file("wide"),
       "the uniform block FragmentUniforms is larger than 256 bytes"},
  };
  for (const auto& row : cases) {
    std::string error;
    EXPECT_EQ(GpuQuadRenderer::create(optionsWith(nullptr), row.vertex, row.fragment, error), nullptr) << row.what;
    // rfind starting at position 0 can only match at the very start, so comparing the result with
    // 0 checks that error begins with the prefix.
    EXPECT_EQ(error.rfind("Unusable shader packages: ", 0), 0u) << row.what << ": " << error;
    EXPECT_NE(error.find(row.reason), std::string::npos) << row.what << ": " << error;
  }
}

// Each row loses the device after set-up has succeeded. Once the loss is seen, the renderer must
// report it, hand back no image and refuse any further frame.
TEST_F(GpuQuadRendererTest, DeviceLostWhileRunningEndsItForGood) {
  const struct {
    const char* what;
    void (*adjust)(VulkanFunctions&);
  } cases[] = {
      {"lost while drawing", [](VulkanFunctions& vk) { vk.vkGetFenceStatus = loseDevice; }},
      {"lost at a submit",
       [](VulkanFunctions& vk) {
         // The real function is saved only if the table does not already hold the stub. If it did,
         // submitThenFail would end up calling itself.
         if (vk.vkQueueSubmit != submitThenFail) realQueueSubmit = vk.vkQueueSubmit;
         vk.vkQueueSubmit = submitThenFail;
       }},
  };
  for (const auto& row : cases) {
    // Only the "lost at a submit" row reads this value: two submits get through and the third
    // fails. The other row leaves vkQueueSubmit as it is.
    submitsLeft = 2;  // the gradient's upload and the first frame
    std::string error;
    auto renderer = makeRenderer(optionsWith(row.adjust), error);
    ASSERT_NE(renderer, nullptr) << row.what << ": " << error;
    bool ok = true;
    for (int i = 0; i < 4 && ok; ++i) {
      // The comma operator calls newest() only to collect finished frames and throws its result
      // away. The loop then goes on only while failed() stays false, so it ends within four frames
      // at the first refusal or the first failure seen.
      ok = renderer->submit(frame()) && (renderer->newest(), !renderer->failed());
    }
    EXPECT_FALSE(ok) << row.what;
    EXPECT_TRUE(renderer->failed()) << row.what;
    EXPECT_NE(renderer->failure().find("The graphics card failed: "), std::string::npos) << renderer->failure();
    EXPECT_EQ(renderer->newest(), nullptr) << row.what;
    EXPECT_FALSE(renderer->submit(frame())) << row.what << ": refused for good";
  }
}

// Each uniform block gets room of its own in a frame's buffer, however many the packages declare.
TEST_F(GpuQuadRendererTest, ManyUniformBlocksEachGetTheirRoom) {
  // Starts from the header's fragment stage and adds nine copies of its first block at bindings 20
  // to 28, ten blocks in all.
  visage::ShaderPackage many = headerFragmentStage();
  const visage::ShaderPackage::UniformBlock block = many.uniformBlocks.at(0);
  for (std::uint32_t binding = 20; binding < 29; ++binding) {
    many.uniformBlocks.push_back(block);
    many.uniformBlocks.back().binding = binding;
  }
  const PackageWriter fragment(many);
  std::string error;
  auto renderer =
      GpuQuadRenderer::create(optionsWith(nullptr), resources::shaders::vs_header, fragment.file("many"), error);
  ASSERT_NE(renderer, nullptr) << error;
  ASSERT_TRUE(renderer->submit(frame())) << renderer->failure();
  ASSERT_TRUE(renderer->finish()) << renderer->failure();
  const GpuQuadRenderer::Image* image = renderer->newest();
  ASSERT_NE(image, nullptr);
  // The top byte of a pixel is its alpha, so 0xFF at the first pixel shows that the frame was
  // actually drawn.
  EXPECT_EQ(image->pixels[0] >> 24, 0xFFu) << "drawn";
}

// A quad wider than any device draws (a window across many screens) is left to the effect: no
// image, and the renderer still serves frames that fit.
TEST_F(GpuQuadRendererTest, FrameBeyondTheDevicesLimitsIsLetPass) {
  std::string error;
  auto renderer = makeRenderer(optionsWith(nullptr), error);
  ASSERT_NE(renderer, nullptr) << error;
  // One frame 70000 pixels wide and one 70000 pixels tall. Each must be accepted and finished
  // without failing, but must yield no image.
  for (const visage::IntRect visible : {visage::IntRect{0, 0, 70000, 1}, visage::IntRect{0, 0, 1, 70000}}) {
    ASSERT_TRUE(renderer->submit({visible.x1, visible.y1, visible, 1.0f, storage})) << renderer->failure();
    ASSERT_TRUE(renderer->finish()) << renderer->failure();
    EXPECT_EQ(renderer->newest(), nullptr) << visible.x1 << "x" << visible.y1;
  }
  // After the oversized frames, a normal frame must still come back at its own width of 120.
  ASSERT_TRUE(renderer->submit(frame()));
  ASSERT_TRUE(renderer->finish()) << renderer->failure();
  const GpuQuadRenderer::Image* image = renderer->newest();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 120);
}

TEST_F(GpuQuadRendererTest, FinishedFramesComeBackNewestFirst) {
  std::string error;
  auto renderer = makeRenderer(optionsWith(nullptr), error);
  ASSERT_NE(renderer, nullptr) << error;
  // Before anything is submitted there is no image at all.
  EXPECT_EQ(renderer->newest(), nullptr) << "nothing submitted yet";
  // Three frames are queued with times 1, 2 and 3 before the renderer is waited on, so newest()
  // must pick the last one.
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
