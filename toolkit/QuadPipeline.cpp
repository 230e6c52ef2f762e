/*
 * Builds the device objects that live as long as the renderer's device. It reads and cross-checks
 * the two shader packages, then creates in order the command pool, render pass, descriptor set
 * layout, pipeline layout and descriptor pool, graphics pipeline, and the 1×1 gradient image with
 * its sampler. Each chain stops at its first failure, and the reason goes into `reason` or through
 * calls. makePipelineFrom also sets vertexStride and vertexOffsets, which writeQuadVertices reads,
 * so readPackages must succeed before make, and make before any frame is written.
 */
#include "toolkit/QuadPipeline.h"

#include <algorithm>
#include <array>
#include <utility>

namespace visage {
namespace {

// Maps a count of 32-bit float components to a vertex format; any count outside 1 to 3 is taken as
// four.
VkFormat attributeFormat(std::uint32_t components) {
  switch (components) {
    case 1: return VK_FORMAT_R32_SFLOAT;
    case 2: return VK_FORMAT_R32G32_SFLOAT;
    case 3: return VK_FORMAT_R32G32B32_SFLOAT;
    default: return VK_FORMAT_R32G32B32A32_SFLOAT;
  }
}

bool readPackage(const EmbeddedFile& file, ShaderStage stage, ShaderPackage& package, std::string& reason) {
  // A file without a name is reported as "a package" in every message below.
  const std::string name = file.name ? file.name : "a package";
  std::string error;
  // With no data there is no reader error to show, so the reason is just "missing".
  if (!file.data || !readShaderPackage(std::string_view(file.data, file.size), package, error)) {
    reason = name + ": " + (file.data ? error : "missing");
    return false;
  }
  // A package for the other stage, or one whose origin is not upper left, is refused even though
  // it parsed.
  if (package.stage != stage || package.origin != ShaderPackage::kOriginUpperLeft) {
    reason = name + ": not the stage it is used for";
    return false;
  }
  return true;
}

// Every fragment input comes from a vertex output of the same size, every vertex input is one the
// quad supplies, and the fragment stage writes one colour.
bool packagesFit(const ShaderPackage& vertex, const ShaderPackage& fragment, std::string& reason) {
  for (const ShaderPackage::Variable& input : fragment.inputs) {
    // A vertex output fits only when both the location and the component count agree with the
    // fragment input.
    const auto match = std::find_if(vertex.outputs.begin(), vertex.outputs.end(), [&](const auto& output) {
      return output.location == input.location && output.components == input.components;
    });
    if (match == vertex.outputs.end()) {
      reason = "the fragment input " + input.name + " is no vertex output";
      return false;
    }
  }
  for (const ShaderPackage::Variable& input : vertex.inputs) {
    // Accepted locations are those below kInputLocations other than 4; each one indexes the values
    // array in writeQuadVertices.
    if (input.location >= kInputLocations || input.location == 4) {
      reason = "the vertex input " + input.name + " is none the quad supplies";
      return false;
    }
  }
  // Exactly one fragment output, at location 0, matching the render pass's single colour
  // attachment.
  if (fragment.outputs.size() != 1 || fragment.outputs[0].location != 0) {
    reason = "the fragment stage does not write one colour";
    return false;
  }
  // At most one storage buffer across both stages, so storageBuffer() can return the first one it
  // finds.
  if (vertex.storageBuffers.size() + fragment.storageBuffers.size() > 1) {
    reason = "more than one storage buffer";
    return false;
  }
  for (const ShaderPackage* package : {&vertex, &fragment}) {
    for (const ShaderPackage::UniformBlock& block : package->uniformBlocks) {
      // writeQuadUniforms gives each block kUniformStride bytes, so a larger block would spill
      // into the next one's region.
      if (block.size > kUniformStride) {
        reason = "the uniform block " + block.name + " is larger than " + std::to_string(kUniformStride) + " bytes";
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool QuadPipeline::readPackages(const EmbeddedFile& vertex, const EmbeddedFile& fragment, std::string& reason) {
  // Short-circuits, so `reason` holds the first failure only; packagesFit runs only once both
  // packages have been read.
  return readPackage(vertex, ShaderStage::Vertex, vertexPackage, reason) &&
         readPackage(fragment, ShaderStage::Fragment, fragmentPackage, reason) &&
         packagesFit(vertexPackage, fragmentPackage, reason);
}

bool QuadPipeline::make(VulkanCalls& calls) {
  VkCommandPoolCreateInfo poolInfo{};
  poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // The reset flag is what allows a slot's command buffer to be begun again after an earlier
  // recording.
  poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  poolInfo.queueFamilyIndex = calls.device().queueFamily();
  // Order matters: makePipeline uses renderPass and pipelineLayout from the steps before it.
  return calls.make(commandPool, calls.vk().vkCreateCommandPool, poolInfo, "creating the command pool") &&
         makeRenderPass(calls) && makeLayouts(calls) && makePipeline(calls) && makeGradient(calls);
}

const ShaderPackage::StorageBuffer* QuadPipeline::storageBuffer() const {
  for (const ShaderPackage* package : {&vertexPackage, &fragmentPackage}) {
    // Vertex stage first; packagesFit allows at most one buffer in all, so the order only decides
    // where it is found.
    if (!package->storageBuffers.empty()) return &package->storageBuffers.front();
  }
  return nullptr;
}

bool QuadPipeline::makeRenderPass(VulkanCalls& calls) {
  VkAttachmentDescription color{};
  color.format = kQuadTargetFormat;
  color.samples = VK_SAMPLE_COUNT_1_BIT;
  // Cleared on load from an undefined layout: no earlier contents are kept or needed.
  color.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  color.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  color.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  color.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  // The pass ends with the image ready to be copied out, with no separate barrier.
  color.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &reference;
  // The copy to the read-back buffer waits for the drawing.
  VkSubpassDependency after{};
  after.srcSubpass = 0;
  // The dependency reaches outside the pass, to the transfer that copies the image into the
  // read-back buffer.
  after.dstSubpass = VK_SUBPASS_EXTERNAL;
  after.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  after.dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
  after.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  after.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  VkRenderPassCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  info.attachmentCount = 1;
  info.pAttachments = &color;
  info.subpassCount = 1;
  info.pSubpasses = &subpass;
  info.dependencyCount = 1;
  info.pDependencies = &after;
  return calls.make(renderPass, calls.vk().vkCreateRenderPass, info, "creating the render pass");
}

bool QuadPipeline::makeLayouts(VulkanCalls& calls) {
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  // A binding used by both stages becomes one entry with both stage bits. The result is false when
  // the two uses differ in descriptor type.
  const auto add = [&](std::uint32_t binding, VkDescriptorType type, VkShaderStageFlags stage) {
    for (VkDescriptorSetLayoutBinding& existing : bindings) {
      if (existing.binding != binding) continue;
      existing.stageFlags |= stage;
      return existing.descriptorType == type;
    }
    bindings.push_back({binding, type, 1, stage, nullptr});
    return true;
  };
  // add() runs before `&& consistent`, so every binding is still collected after a mismatch and
  // all of them are checked.
  bool consistent = true;
  for (const auto& [package, stage] : {std::pair{&vertexPackage, VK_SHADER_STAGE_VERTEX_BIT},
                                       std::pair{&fragmentPackage, VK_SHADER_STAGE_FRAGMENT_BIT}}) {
    for (const auto& block : package->uniformBlocks)
      consistent = add(block.binding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, stage) && consistent;
    for (const auto& sampler : package->samplers)
      consistent = add(sampler.binding, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, stage) && consistent;
    for (const auto& buffer : package->storageBuffers)
      consistent = add(buffer.binding, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, stage) && consistent;
  }
  // Two kinds of resource on one binding cannot share one layout entry, so the packages are
  // refused.
  if (!consistent) return calls.fail("the packages use one binding for two kinds of resource");
  VkDescriptorSetLayoutCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  info.bindingCount = static_cast<std::uint32_t>(bindings.size());
  info.pBindings = bindings.data();
  if (!calls.make(setLayout, calls.vk().vkCreateDescriptorSetLayout, info, "creating the set layout")) return false;
  // A single set holds every binding of both stages.
  const VkDescriptorSetLayout setLayouts[] = {setLayout.get()};
  VkPipelineLayoutCreateInfo layoutInfo{};
  layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  layoutInfo.setLayoutCount = 1;
  layoutInfo.pSetLayouts = setLayouts;
  if (!calls.make(pipelineLayout, calls.vk().vkCreatePipelineLayout, layoutInfo, "creating the layout")) return false;

  // Each binding needs one descriptor per slot: two uniform blocks and a sampler with three slots
  // give 6 uniform buffers and 3 samplers.
  std::array<VkDescriptorPoolSize, 3> sizes = {{{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 0},
                                                {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 0},
                                                {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 0}}};
  for (const VkDescriptorSetLayoutBinding& binding : bindings) {
    for (VkDescriptorPoolSize& size : sizes) {
      if (size.type == binding.descriptorType) size.descriptorCount += kQuadSlots;
    }
  }
  // A pool size must have a count above zero, so unused types get 1.
  for (VkDescriptorPoolSize& size : sizes) size.descriptorCount = std::max(size.descriptorCount, 1u);
  VkDescriptorPoolCreateInfo poolInfo{};
  poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  // One descriptor set per slot, so the frames in flight never share a set.
  poolInfo.maxSets = kQuadSlots;
  poolInfo.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
  poolInfo.pPoolSizes = sizes.data();
  return calls.make(descriptorPool, calls.vk().vkCreateDescriptorPool, poolInfo, "creating the set pool");
}

bool QuadPipeline::makePipeline(VulkanCalls& calls) {
  // Needed only while the pipeline is built.
  OwnedShaderModule vertexModule;
  OwnedShaderModule fragmentModule;
  const auto load = [&calls](const ShaderPackage& package, OwnedShaderModule& module) {
    VkShaderModuleCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    // The code is held as 32-bit words, and codeSize is in bytes.
    info.codeSize = package.code.size() * sizeof(std::uint32_t);
    info.pCode = package.code.data();
    return calls.make(module, calls.vk().vkCreateShaderModule, info, "loading a shader");
  };
  return load(vertexPackage, vertexModule) && load(fragmentPackage, fragmentModule) &&
         makePipelineFrom(calls, vertexModule.get(), fragmentModule.get());
}

bool QuadPipeline::makePipelineFrom(VulkanCalls& calls, VkShaderModule vertexModule, VkShaderModule fragmentModule) {
  std::array<VkPipelineShaderStageCreateInfo, 2> stages{};
  for (VkPipelineShaderStageCreateInfo& stage : stages) {
    stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    // Both packages are entered through a function named main.
    stage.pName = "main";
  }
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vertexModule;
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = fragmentModule;

  // One interleaved vertex buffer, its attributes in the vertex package's order.
  std::vector<VkVertexInputAttributeDescription> attributes;
  vertexStride = 0;
  for (const ShaderPackage::Variable& input : vertexPackage.inputs) {
    // Offsets run in declaration order: a four-component then a two-component input give offsets 0
    // and 16 and a stride of 24 bytes.
    attributes.push_back({input.location, 0, attributeFormat(input.components), vertexStride});
    vertexOffsets.push_back(vertexStride);
    vertexStride += input.components * static_cast<std::uint32_t>(sizeof(float));
  }
  const VkVertexInputBindingDescription binding{0, vertexStride, VK_VERTEX_INPUT_RATE_VERTEX};
  VkPipelineVertexInputStateCreateInfo vertexInput{};
  vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  vertexInput.vertexBindingDescriptionCount = 1;
  vertexInput.pVertexBindingDescriptions = &binding;
  vertexInput.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attributes.size());
  vertexInput.pVertexAttributeDescriptions = attributes.data();

  VkPipelineInputAssemblyStateCreateInfo assembly{};
  assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  // Four vertices as a strip make the two triangles of the quad, in the corner order
  // writeQuadVertices uses.
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  VkPipelineViewportStateCreateInfo viewport{};
  viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  viewport.viewportCount = 1;
  // Only the counts are fixed here; the viewport and scissor rectangles are dynamic and set when
  // commands are recorded.
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster{};
  raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  // Nothing is culled, so the winding of the corners cannot hide the quad.
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_CLOCKWISE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{};
  multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  // Drawn once into a cleared target: nothing to blend with. The quad blends the image into the
  // frame when it shows it.
  VkPipelineColorBlendAttachmentState blend{};
  blend.blendEnable = VK_FALSE;
  blend.colorWriteMask =
      VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  VkPipelineColorBlendStateCreateInfo blending{};
  blending.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  blending.attachmentCount = 1;
  blending.pAttachments = &blend;
  // With dynamic viewport and scissor, one pipeline serves targets of every size.
  const std::array<VkDynamicState, 2> dynamic = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamicState{};
  dynamicState.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  dynamicState.dynamicStateCount = static_cast<std::uint32_t>(dynamic.size());
  dynamicState.pDynamicStates = dynamic.data();

  VkGraphicsPipelineCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  info.stageCount = static_cast<std::uint32_t>(stages.size());
  info.pStages = stages.data();
  info.pVertexInputState = &vertexInput;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pColorBlendState = &blending;
  info.pDynamicState = &dynamicState;
  info.layout = pipelineLayout.get();
  info.renderPass = renderPass.get();
  // Adapts vkCreateGraphicsPipelines, which also takes a cache and a count, to the four-argument
  // shape calls.make calls, with no cache and one pipeline.
  const auto create = [&calls](VkDevice device, const VkGraphicsPipelineCreateInfo* infos,
                               const VkAllocationCallbacks* allocator, VkPipeline* made) {
    return calls.vk().vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, infos, allocator, made);
  };
  return calls.make(pipeline, create, info, "building the pipeline");
}

// The brush's gradient: one opaque white texel, which is every solid white brush. Uploaded once,
// waiting for the device; the renderer is made away from the interface thread.
bool QuadPipeline::makeGradient(VulkanCalls& calls) {
  // One RGBA8 texel that is sampled by the shader and filled by a transfer copy.
  if (!calls.makeImage(gradient, VK_FORMAT_R8G8B8A8_UNORM, 1, 1, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT))
    return false;
  VkSamplerCreateInfo samplerInfo{};
  samplerInfo.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  // With a single texel and edge clamping, every coordinate and filter reads that texel's colour.
  samplerInfo.magFilter = VK_FILTER_LINEAR;
  samplerInfo.minFilter = VK_FILTER_LINEAR;
  samplerInfo.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  samplerInfo.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  samplerInfo.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  // maxLod 0 limits sampling to the image's only level.
  samplerInfo.maxLod = 0.0f;
  return calls.make(sampler, calls.vk().vkCreateSampler, samplerInfo, "creating a sampler");
}

}  // namespace visage
