#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/EmbeddedFile.h"
#include "toolkit/ShaderPackage.h"
#include "toolkit/VulkanCalls.h"

namespace visage {

// The quad renderer's objects that live as long as its device: made once from the two shader
// packages, freed with the renderer through their owners (which the abandon rule skips): the
// command pool, the render pass, the descriptor layouts and pool, the pipeline, and the brush's
// gradient with its sampler (its texel is uploaded by the renderer, which has the commands).
// Also where the packages are read and checked to fit together. One thread at a time.

// One frame being drawn, one under way behind it, and the newest finished one kept for showing.
constexpr int kQuadSlots = 3;
// Uniform blocks sit this far apart in a slot's uniform buffer: the largest offset alignment a
// device may ask for.
constexpr VkDeviceSize kUniformStride = 256;
// The byte order of premultiplied ARGB32 in memory.
constexpr VkFormat kQuadTargetFormat = VK_FORMAT_B8G8R8A8_UNORM;

// What the quad hands each corner, by input location; location 4 is none.
enum QuadInput { kPosition = 0, kColor0 = 1, kColor1 = 2, kColor2 = 3, kTexcoord0 = 5, kTexcoord1 = 6, kTexcoord2 = 7 };
constexpr std::uint32_t kInputLocations = 8;

struct QuadPipeline {
  // Both packages, each of its stage, fitting together (every fragment input a vertex output,
  // every vertex input one the quad supplies, one colour out). Else false with `reason`.
  bool readPackages(const EmbeddedFile& vertex, const EmbeddedFile& fragment, std::string& reason);
  // Every object above; false with the calls' failure set.
  bool make(VulkanCalls& calls);
  // The storage buffer one of the packages reads, or null.
  const ShaderPackage::StorageBuffer* storageBuffer() const;

  ShaderPackage vertexPackage;
  ShaderPackage fragmentPackage;
  // One interleaved vertex buffer: its stride, and each vertex input's offset in the package's order.
  std::uint32_t vertexStride = 0;
  std::vector<std::uint32_t> vertexOffsets;

  // Freed in the reverse order.
  OwnedCommandPool commandPool;
  OwnedRenderPass renderPass;
  OwnedSetLayout setLayout;
  OwnedPipelineLayout pipelineLayout;
  OwnedPipeline pipeline;
  OwnedDescriptorPool descriptorPool;
  OwnedSampler sampler;
  DeviceImage gradient;

 private:
  bool makeRenderPass(VulkanCalls& calls);
  bool makeLayouts(VulkanCalls& calls);
  bool makePipeline(VulkanCalls& calls);
  bool makePipelineFrom(VulkanCalls& calls, VkShaderModule vertexModule, VkShaderModule fragmentModule);
  bool makeGradient(VulkanCalls& calls);
};

}  // namespace visage
