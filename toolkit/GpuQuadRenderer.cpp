#include "toolkit/GpuQuadRenderer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <optional>
#include <vector>

#include "toolkit/ShaderPackage.h"

namespace visage {
namespace {

// One frame being drawn, one under way behind it, and the newest finished one kept for showing.
constexpr int kSlots = 3;
// Uniform blocks sit this far apart in a slot's uniform buffer: the largest offset alignment a
// device may ask for.
constexpr VkDeviceSize kUniformStride = 256;
constexpr VkFormat kTargetFormat = VK_FORMAT_B8G8R8A8_UNORM;
// kLongestDriverWait as the device's waits take it.
constexpr std::uint64_t kLongestWait = std::chrono::nanoseconds(kLongestDriverWait).count();

// What the quad hands each corner, by input location.
enum QuadInput { kPosition = 0, kColor0 = 1, kColor1 = 2, kColor2 = 3, kTexcoord0 = 5, kTexcoord1 = 6, kTexcoord2 = 7 };
constexpr std::uint32_t kInputLocations = 8;

struct Buffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  void* mapped = nullptr;
  VkDeviceSize size = 0;
  bool coherent = true;
};

struct Slot {
  enum class State { Free, Busy, Done };
  State state = State::Free;
  std::uint64_t sequence = 0;
  std::chrono::steady_clock::time_point submitted;
  GpuQuadRenderer::Image image;

  int targetWidth = 0;
  int targetHeight = 0;
  VkImage target = VK_NULL_HANDLE;
  VkDeviceMemory targetMemory = VK_NULL_HANDLE;
  VkImageView targetView = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  Buffer readback;
  Buffer uniforms;
  Buffer vertices;
  Buffer storage;
  // The revision whose data `storage` holds beyond the frame's own bytes, and its size.
  std::optional<std::uint64_t> storageRevision;
  std::size_t storageBytes = 0;
  VkDescriptorSet descriptors = VK_NULL_HANDLE;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
};

VkWriteDescriptorSet descriptorWrite(VkDescriptorSet set, std::uint32_t binding, VkDescriptorType type) {
  VkWriteDescriptorSet write{};
  write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  write.dstSet = set;
  write.dstBinding = binding;
  write.descriptorCount = 1;
  write.descriptorType = type;
  return write;
}

VkFormat attributeFormat(std::uint32_t components) {
  switch (components) {
    case 1: return VK_FORMAT_R32_SFLOAT;
    case 2: return VK_FORMAT_R32G32_SFLOAT;
    case 3: return VK_FORMAT_R32G32B32_SFLOAT;
    default: return VK_FORMAT_R32G32B32A32_SFLOAT;
  }
}

bool readPackage(const EmbeddedFile& file, ShaderStage stage, ShaderPackage& package, std::string& reason) {
  const std::string name = file.name ? file.name : "a package";
  std::string error;
  if (!file.data || !readShaderPackage(std::string_view(file.data, file.size), package, error)) {
    reason = name + ": " + (file.data ? error : "missing");
    return false;
  }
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
    const auto match = std::find_if(vertex.outputs.begin(), vertex.outputs.end(), [&](const auto& output) {
      return output.location == input.location && output.components == input.components;
    });
    if (match == vertex.outputs.end()) {
      reason = "the fragment input " + input.name + " is no vertex output";
      return false;
    }
  }
  for (const ShaderPackage::Variable& input : vertex.inputs) {
    if (input.location >= kInputLocations || input.location == 4) {
      reason = "the vertex input " + input.name + " is none the quad supplies";
      return false;
    }
  }
  if (fragment.outputs.size() != 1 || fragment.outputs[0].location != 0) {
    reason = "the fragment stage does not write one colour";
    return false;
  }
  if (vertex.storageBuffers.size() + fragment.storageBuffers.size() > 1) {
    reason = "more than one storage buffer";
    return false;
  }
  for (const ShaderPackage* package : {&vertex, &fragment}) {
    for (const ShaderPackage::UniformBlock& block : package->uniformBlocks) {
      if (block.size > kUniformStride) {
        reason = "the uniform block " + block.name + " is larger than " + std::to_string(kUniformStride) + " bytes";
        return false;
      }
    }
  }
  return true;
}

}  // namespace

struct GpuQuadRenderer::Impl {
  std::unique_ptr<VulkanDevice> device;
  const VulkanFunctions* vk = nullptr;
  VkDevice handle = VK_NULL_HANDLE;
  ShaderPackage vertexPackage;
  ShaderPackage fragmentPackage;
  std::string failure;
  // A frame has waited on the device longer than kLongestWait.
  bool stoppedAnswering = false;
  // Nothing is to be freed, whatever the device does.
  bool leftInPlace = false;

  VkCommandPool commandPool = VK_NULL_HANDLE;
  VkRenderPass renderPass = VK_NULL_HANDLE;
  VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
  VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;
  VkImage gradient = VK_NULL_HANDLE;
  VkDeviceMemory gradientMemory = VK_NULL_HANDLE;
  VkImageView gradientView = VK_NULL_HANDLE;
  // Where the gradient's texel comes from; freed once its copy is known to have ended.
  Buffer staging;
  std::array<Slot, kSlots> slots;
  std::uint64_t nextSequence = 1;
  std::uint32_t vertexStride = 0;
  std::vector<std::uint32_t> vertexOffsets;  // per vertex input, in the package's order

  ~Impl() {
    if (!handle) return;
    // Whatever is still under way must end before its objects go. Where that cannot be known, the
    // device keeps them all: freeing memory under a device that may still write to it is how a
    // failing driver turns into a crash.
    if (leftInPlace || !settle()) {
      device->abandon();
      return;
    }
    destroyBuffer(staging);
    for (Slot& slot : slots) {
      destroyTarget(slot);
      for (Buffer* buffer : {&slot.readback, &slot.uniforms, &slot.vertices, &slot.storage}) destroyBuffer(*buffer);
      if (slot.fence) vk->vkDestroyFence(handle, slot.fence, nullptr);
    }
    if (gradientView) vk->vkDestroyImageView(handle, gradientView, nullptr);
    if (gradient) vk->vkDestroyImage(handle, gradient, nullptr);
    if (gradientMemory) vk->vkFreeMemory(handle, gradientMemory, nullptr);
    if (sampler) vk->vkDestroySampler(handle, sampler, nullptr);
    if (descriptorPool) vk->vkDestroyDescriptorPool(handle, descriptorPool, nullptr);
    if (pipeline) vk->vkDestroyPipeline(handle, pipeline, nullptr);
    if (pipelineLayout) vk->vkDestroyPipelineLayout(handle, pipelineLayout, nullptr);
    if (setLayout) vk->vkDestroyDescriptorSetLayout(handle, setLayout, nullptr);
    if (renderPass) vk->vkDestroyRenderPass(handle, renderPass, nullptr);
    if (commandPool) vk->vkDestroyCommandPool(handle, commandPool, nullptr);
  }

  // Waits, for a bounded time, for every submission still on the device; false when they may not
  // have ended. Every submission has a fence, so the device is then idle as far as we know.
  bool settle() {
    // It has let a frame wait past the bound already: waiting again would only hold the caller.
    if (stoppedAnswering) return false;
    std::vector<VkFence> pending;
    for (const Slot& slot : slots) {
      if (slot.state == Slot::State::Busy) pending.push_back(slot.fence);
    }
    if (pending.empty()) return true;
    const VkResult result =
        vk->vkWaitForFences(handle, static_cast<std::uint32_t>(pending.size()), pending.data(), VK_TRUE, kLongestWait);
    // A lost device runs nothing any more, and its objects may be destroyed.
    return result == VK_SUCCESS || result == VK_ERROR_DEVICE_LOST;
  }

  // Records the first failure; every later call is refused.
  bool check(VkResult result, const char* what) {
    if (result == VK_SUCCESS) return true;
    if (failure.empty())
      failure = "The graphics card failed: " + std::string(what) + " (" + vulkanResultText(result) + ")";
    return false;
  }
  bool fail(const std::string& what) {
    if (failure.empty()) failure = "The graphics card failed: " + what;
    return false;
  }

  void destroyBuffer(Buffer& buffer) {
    if (buffer.buffer) vk->vkDestroyBuffer(handle, buffer.buffer, nullptr);
    if (buffer.memory) vk->vkFreeMemory(handle, buffer.memory, nullptr);  // unmaps too
    buffer = Buffer{};
  }

  void destroyTarget(Slot& slot) {
    if (slot.framebuffer) vk->vkDestroyFramebuffer(handle, slot.framebuffer, nullptr);
    if (slot.targetView) vk->vkDestroyImageView(handle, slot.targetView, nullptr);
    if (slot.target) vk->vkDestroyImage(handle, slot.target, nullptr);
    if (slot.targetMemory) vk->vkFreeMemory(handle, slot.targetMemory, nullptr);
    destroyBuffer(slot.readback);
    slot.framebuffer = VK_NULL_HANDLE;
    slot.targetView = VK_NULL_HANDLE;
    slot.target = VK_NULL_HANDLE;
    slot.targetMemory = VK_NULL_HANDLE;
    slot.targetWidth = slot.targetHeight = 0;
  }

  bool allocate(const VkMemoryRequirements& needs, VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred,
                VkDeviceMemory& memory, VkMemoryPropertyFlags* flags = nullptr) {
    const int type = device->memoryType(needs.memoryTypeBits, required, preferred);
    if (type < 0) return fail("no suitable memory");
    VkMemoryAllocateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    info.allocationSize = needs.size;
    info.memoryTypeIndex = static_cast<std::uint32_t>(type);
    if (!check(vk->vkAllocateMemory(handle, &info, nullptr, &memory), "allocating memory")) {
      memory = VK_NULL_HANDLE;
      return false;
    }
    if (flags) *flags = device->memoryFlags(type);
    return true;
  }

  // A buffer the processor writes or reads through a lasting mapping.
  bool makeBuffer(Buffer& buffer, VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags preferred) {
    destroyBuffer(buffer);
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (!check(vk->vkCreateBuffer(handle, &info, nullptr, &buffer.buffer), "creating a buffer")) {
      buffer.buffer = VK_NULL_HANDLE;
      return false;
    }
    VkMemoryRequirements needs;
    vk->vkGetBufferMemoryRequirements(handle, buffer.buffer, &needs);
    VkMemoryPropertyFlags flags = 0;
    if (!allocate(needs, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, preferred, buffer.memory, &flags)) return false;
    if (!check(vk->vkBindBufferMemory(handle, buffer.buffer, buffer.memory, 0), "binding buffer memory")) return false;
    if (!check(vk->vkMapMemory(handle, buffer.memory, 0, VK_WHOLE_SIZE, 0, &buffer.mapped), "mapping memory")) {
      buffer.mapped = nullptr;
      return false;
    }
    buffer.size = size;
    buffer.coherent = (flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
    return true;
  }

  bool makeImage(VkFormat format, int width, int height, VkImageUsageFlags usage, VkImage& image,
                 VkDeviceMemory& memory, VkImageView& view) {
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (!check(vk->vkCreateImage(handle, &info, nullptr, &image), "creating an image")) {
      image = VK_NULL_HANDLE;
      return false;
    }
    VkMemoryRequirements needs;
    vk->vkGetImageMemoryRequirements(handle, image, &needs);
    if (!allocate(needs, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, memory)) return false;
    if (!check(vk->vkBindImageMemory(handle, image, memory, 0), "binding image memory")) return false;
    VkImageViewCreateInfo viewInfo{};
    viewInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    viewInfo.image = image;
    viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
    viewInfo.format = format;
    viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (!check(vk->vkCreateImageView(handle, &viewInfo, nullptr, &view), "creating an image view")) {
      view = VK_NULL_HANDLE;
      return false;
    }
    return true;
  }

  bool makeShader(const ShaderPackage& package, VkShaderModule& module) {
    VkShaderModuleCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    info.codeSize = package.code.size() * sizeof(std::uint32_t);
    info.pCode = package.code.data();
    if (!check(vk->vkCreateShaderModule(handle, &info, nullptr, &module), "loading a shader")) {
      module = VK_NULL_HANDLE;
      return false;
    }
    return true;
  }

  bool makeRenderPass() {
    VkAttachmentDescription color{};
    color.format = kTargetFormat;
    color.samples = VK_SAMPLE_COUNT_1_BIT;
    color.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    color.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    color.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    color.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    color.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &reference;
    // The copy to the read-back buffer waits for the drawing.
    VkSubpassDependency after{};
    after.srcSubpass = 0;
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
    return check(vk->vkCreateRenderPass(handle, &info, nullptr, &renderPass), "creating the render pass");
  }

  bool makeLayouts() {
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    const auto add = [&](std::uint32_t binding, VkDescriptorType type, VkShaderStageFlags stage) {
      for (VkDescriptorSetLayoutBinding& existing : bindings) {
        if (existing.binding != binding) continue;
        existing.stageFlags |= stage;
        return existing.descriptorType == type;
      }
      bindings.push_back({binding, type, 1, stage, nullptr});
      return true;
    };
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
    if (!consistent) return fail("the packages use one binding for two kinds of resource");
    VkDescriptorSetLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = static_cast<std::uint32_t>(bindings.size());
    info.pBindings = bindings.data();
    if (!check(vk->vkCreateDescriptorSetLayout(handle, &info, nullptr, &setLayout), "creating the set layout"))
      return false;
    VkPipelineLayoutCreateInfo layoutInfo{};
    layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layoutInfo.setLayoutCount = 1;
    layoutInfo.pSetLayouts = &setLayout;
    if (!check(vk->vkCreatePipelineLayout(handle, &layoutInfo, nullptr, &pipelineLayout), "creating the layout"))
      return false;

    std::array<VkDescriptorPoolSize, 3> sizes = {{{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 0},
                                                  {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 0},
                                                  {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 0}}};
    for (const VkDescriptorSetLayoutBinding& binding : bindings) {
      for (VkDescriptorPoolSize& size : sizes) {
        if (size.type == binding.descriptorType) size.descriptorCount += kSlots;
      }
    }
    for (VkDescriptorPoolSize& size : sizes) size.descriptorCount = std::max(size.descriptorCount, 1u);
    VkDescriptorPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    poolInfo.maxSets = kSlots;
    poolInfo.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
    poolInfo.pPoolSizes = sizes.data();
    return check(vk->vkCreateDescriptorPool(handle, &poolInfo, nullptr, &descriptorPool), "creating the set pool");
  }

  bool makePipeline() {
    VkShaderModule vertexModule = VK_NULL_HANDLE;
    VkShaderModule fragmentModule = VK_NULL_HANDLE;
    const bool made = makeShader(vertexPackage, vertexModule) && makeShader(fragmentPackage, fragmentModule) &&
                      makePipelineFrom(vertexModule, fragmentModule);
    if (vertexModule) vk->vkDestroyShaderModule(handle, vertexModule, nullptr);
    if (fragmentModule) vk->vkDestroyShaderModule(handle, fragmentModule, nullptr);
    return made;
  }

  bool makePipelineFrom(VkShaderModule vertexModule, VkShaderModule fragmentModule) {
    std::array<VkPipelineShaderStageCreateInfo, 2> stages{};
    for (VkPipelineShaderStageCreateInfo& stage : stages) {
      stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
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
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    VkPipelineViewportStateCreateInfo viewport{};
    viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo raster{};
    raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    raster.polygonMode = VK_POLYGON_MODE_FILL;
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
    info.layout = pipelineLayout;
    info.renderPass = renderPass;
    return check(vk->vkCreateGraphicsPipelines(handle, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline),
                 "building the pipeline");
  }

  bool makeCommandPool() {
    VkCommandPoolCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    info.queueFamilyIndex = device->queueFamily();
    return check(vk->vkCreateCommandPool(handle, &info, nullptr, &commandPool), "creating the command pool");
  }

  void imageBarrier(VkCommandBuffer commands, VkImage image, VkImageLayout from, VkImageLayout to,
                    VkAccessFlags fromAccess, VkAccessFlags toAccess, VkPipelineStageFlags fromStage,
                    VkPipelineStageFlags toStage) {
    VkImageMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.srcAccessMask = fromAccess;
    barrier.dstAccessMask = toAccess;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vk->vkCmdPipelineBarrier(commands, fromStage, toStage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
  }

  // The brush's gradient: one opaque white texel, which is every solid white brush. Uploaded once,
  // waiting for the device; the renderer is made away from the interface thread.
  bool makeGradient() {
    if (!makeImage(VK_FORMAT_R8G8B8A8_UNORM, 1, 1, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                   gradient, gradientMemory, gradientView)) {
      return false;
    }
    VkSamplerCreateInfo samplerInfo{};
    samplerInfo.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    samplerInfo.magFilter = VK_FILTER_LINEAR;
    samplerInfo.minFilter = VK_FILTER_LINEAR;
    samplerInfo.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    samplerInfo.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    samplerInfo.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    samplerInfo.maxLod = 0.0f;
    return check(vk->vkCreateSampler(handle, &samplerInfo, nullptr, &sampler), "creating a sampler");
  }

  // The staging buffer and slot 0's commands stay in use until the copy is seen to end: a failed
  // or timed-out wait leaves the slot busy, for the destructor to settle.
  bool uploadGradient() {
    Slot& slot = slots[0];  // its command buffer and fence are free until the first frame
    if (!makeBuffer(staging, 4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)) return false;
    std::memset(staging.mapped, 0xFF, 4);
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (!check(vk->vkBeginCommandBuffer(slot.commands, &begin), "recording")) return false;
    imageBarrier(slot.commands, gradient, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                 VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {1, 1, 1};
    vk->vkCmdCopyBufferToImage(slot.commands, staging.buffer, gradient, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                               &region);
    imageBarrier(slot.commands, gradient, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                 VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                 VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    if (!check(vk->vkEndCommandBuffer(slot.commands), "recording")) return false;
    if (!submitCommands(slot)) return false;
    slot.state = Slot::State::Busy;
    if (!check(vk->vkWaitForFences(handle, 1, &slot.fence, VK_TRUE, kLongestWait), "waiting for the upload"))
      return false;
    slot.state = Slot::State::Free;
    destroyBuffer(staging);
    return true;
  }

  bool submitCommands(Slot& slot) {
    if (!check(vk->vkResetFences(handle, 1, &slot.fence), "resetting a fence")) return false;
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &slot.commands;
    if (!check(vk->vkQueueSubmit(device->queue(), 1, &submit, slot.fence), "submitting")) return false;
    slot.submitted = std::chrono::steady_clock::now();
    return true;
  }

  bool makeSlots() {
    for (Slot& slot : slots) {
      VkCommandBufferAllocateInfo commandInfo{};
      commandInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
      commandInfo.commandPool = commandPool;
      commandInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
      commandInfo.commandBufferCount = 1;
      if (!check(vk->vkAllocateCommandBuffers(handle, &commandInfo, &slot.commands), "allocating commands"))
        return false;
      VkFenceCreateInfo fenceInfo{};
      fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
      if (!check(vk->vkCreateFence(handle, &fenceInfo, nullptr, &slot.fence), "creating a fence")) {
        slot.fence = VK_NULL_HANDLE;
        return false;
      }
      VkDescriptorSetAllocateInfo setInfo{};
      setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
      setInfo.descriptorPool = descriptorPool;
      setInfo.descriptorSetCount = 1;
      setInfo.pSetLayouts = &setLayout;
      if (!check(vk->vkAllocateDescriptorSets(handle, &setInfo, &slot.descriptors), "allocating a set"))
        return false;
      const std::size_t blocks = vertexPackage.uniformBlocks.size() + fragmentPackage.uniformBlocks.size();
      const VkDeviceSize uniformSize = kUniformStride * std::max<std::size_t>(blocks, 1);
      constexpr VkMemoryPropertyFlags kWritten = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT | VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
      if (!makeBuffer(slot.uniforms, uniformSize, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, kWritten) ||
          !makeBuffer(slot.vertices, VkDeviceSize{4} * vertexStride, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, kWritten)) {
        return false;
      }
      if (!slot.uniforms.coherent || !slot.vertices.coherent) return fail("no coherent memory for the frame data");
      writeStaticDescriptors(slot);
    }
    return true;
  }

  // The uniform blocks (vertex stage first, then fragment) and the samplers; the storage buffer
  // follows its buffer.
  void writeStaticDescriptors(Slot& slot) {
    // The writes point into these two: room for all first, so that they never move.
    std::vector<VkDescriptorBufferInfo> buffers;
    std::vector<VkDescriptorImageInfo> images;
    std::vector<VkWriteDescriptorSet> writes;
    buffers.reserve(vertexPackage.uniformBlocks.size() + fragmentPackage.uniformBlocks.size());
    images.reserve(vertexPackage.samplers.size() + fragmentPackage.samplers.size());
    VkDeviceSize offset = 0;
    for (const ShaderPackage* package : {&vertexPackage, &fragmentPackage}) {
      for (const auto& block : package->uniformBlocks) {
        buffers.push_back({slot.uniforms.buffer, offset, block.size});
        VkWriteDescriptorSet write = descriptorWrite(slot.descriptors, block.binding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);
        write.pBufferInfo = &buffers.back();
        writes.push_back(write);
        offset += kUniformStride;
      }
      for (const auto& sampler : package->samplers) {
        images.push_back({this->sampler, gradientView, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL});
        VkWriteDescriptorSet write =
            descriptorWrite(slot.descriptors, sampler.binding, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER);
        write.pImageInfo = &images.back();
        writes.push_back(write);
      }
    }
    vk->vkUpdateDescriptorSets(handle, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);
  }

  const ShaderPackage::StorageBuffer* storageBuffer() const {
    for (const ShaderPackage* package : {&vertexPackage, &fragmentPackage}) {
      if (!package->storageBuffers.empty()) return &package->storageBuffers.front();
    }
    return nullptr;
  }

  // The tables behind the frame's own bytes change seldom: each slot copies them once per revision.
  bool fitStorage(Slot& slot, const GpuQuadRenderer::Frame& frame) {
    const ShaderPackage::StorageBuffer* declared = storageBuffer();
    if (!declared) return true;
    const std::span<const std::byte> data = frame.storage;
    const VkDeviceSize needed = std::max<VkDeviceSize>({data.size(), declared->fixedSize, 16});
    if (slot.storage.size < needed) {
      slot.storageRevision.reset();
      // Some room to spare, so that a slowly growing table does not mean a new buffer each time.
      if (!makeBuffer(slot.storage, needed + needed / 4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                      VK_MEMORY_PROPERTY_HOST_COHERENT_BIT | VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT)) {
        return false;
      }
      if (!slot.storage.coherent) return fail("no coherent memory for the frame data");
      const VkDescriptorBufferInfo info{slot.storage.buffer, 0, VK_WHOLE_SIZE};
      VkWriteDescriptorSet write =
          descriptorWrite(slot.descriptors, declared->binding, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
      write.pBufferInfo = &info;
      vk->vkUpdateDescriptorSets(handle, 1, &write, 0, nullptr);
    }
    if (data.empty()) return true;
    const bool holdsRevision = slot.storageRevision == frame.storageRevision && slot.storageBytes == data.size();
    const std::size_t copied = holdsRevision ? std::min(frame.storageFrameBytes, data.size()) : data.size();
    std::memcpy(slot.storage.mapped, data.data(), copied);
    slot.storageRevision = frame.storageRevision;
    slot.storageBytes = data.size();
    return true;
  }

  // Whether the device can draw a target of this size at all: past its limits, making one is not
  // an error it reports but a misuse it may crash on.
  bool canHold(int width, int height) const {
    const VkPhysicalDeviceLimits& limits = device->properties().limits;
    const auto within = [](int size, std::initializer_list<std::uint32_t> maxima) {
      return std::all_of(maxima.begin(), maxima.end(),
                         [size](std::uint32_t most) { return static_cast<std::uint32_t>(size) <= most; });
    };
    return within(width, {limits.maxImageDimension2D, limits.maxFramebufferWidth, limits.maxViewportDimensions[0]}) &&
           within(height, {limits.maxImageDimension2D, limits.maxFramebufferHeight, limits.maxViewportDimensions[1]});
  }

  bool fitTarget(Slot& slot, int width, int height) {
    if (slot.target && slot.targetWidth == width && slot.targetHeight == height) return true;
    destroyTarget(slot);
    if (!makeImage(kTargetFormat, width, height,
                   VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, slot.target,
                   slot.targetMemory, slot.targetView)) {
      return false;
    }
    VkFramebufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    info.renderPass = renderPass;
    info.attachmentCount = 1;
    info.pAttachments = &slot.targetView;
    info.width = static_cast<std::uint32_t>(width);
    info.height = static_cast<std::uint32_t>(height);
    info.layers = 1;
    if (!check(vk->vkCreateFramebuffer(handle, &info, nullptr, &slot.framebuffer), "creating a framebuffer")) {
      slot.framebuffer = VK_NULL_HANDLE;
      return false;
    }
    // Read by the processor: cached memory reads many times faster where the device offers it.
    if (!makeBuffer(slot.readback, VkDeviceSize{4} * static_cast<VkDeviceSize>(width) * static_cast<VkDeviceSize>(height),
                    VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                    VK_MEMORY_PROPERTY_HOST_CACHED_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)) {
      return false;
    }
    slot.targetWidth = width;
    slot.targetHeight = height;
    return true;
  }

  void writeUniforms(Slot& slot, const GpuQuadRenderer::Frame& frame) {
    const float targetWidth = static_cast<float>(frame.visible.width());
    const float targetHeight = static_cast<float>(frame.visible.height());
    struct Value {
      const char* name;
      std::array<float, 4> value;
    };
    const Value values[] = {
        {"u_radial_gradient", {0.0f, 0.0f, 0.0f, 0.0f}},
        {"u_color_mult", {1.0f, 1.0f, 1.0f, 1.0f}},
        {"u_alpha_clamp", {0.0f, 0.0f, 0.0f, 0.0f}},
        // Pixels of the quad to clip space, with the visible part filling the target.
        {"u_bounds",
         {2.0f / targetWidth, 2.0f / targetHeight, -1.0f - 2.0f * static_cast<float>(frame.visible.x0) / targetWidth,
          -1.0f - 2.0f * static_cast<float>(frame.visible.y0) / targetHeight}},
        {"u_time", {frame.time, frame.time, frame.time, frame.time}},
    };
    auto* bytes = static_cast<unsigned char*>(slot.uniforms.mapped);
    std::size_t offset = 0;
    for (const ShaderPackage* package : {&vertexPackage, &fragmentPackage}) {
      for (const auto& block : package->uniformBlocks) {
        std::memset(bytes + offset, 0, kUniformStride);
        for (const auto& member : block.members) {
          for (const Value& value : values) {
            if (member.name == value.name && member.size <= sizeof(value.value))
              std::memcpy(bytes + offset + member.offset, value.value.data(), member.size);
          }
        }
        offset += kUniformStride;
      }
    }
  }

  void writeVertices(Slot& slot, const GpuQuadRenderer::Frame& frame) {
    const float width = static_cast<float>(frame.width);
    const float height = static_cast<float>(frame.height);
    auto* bytes = static_cast<unsigned char*>(slot.vertices.mapped);
    for (int corner = 0; corner < 4; ++corner) {
      const float right = static_cast<float>(corner & 1);
      const float bottom = static_cast<float>(corner >> 1);
      std::array<std::array<float, 4>, kInputLocations> values{};
      values[kPosition] = {right * width, bottom * height, 0.0f, 0.0f};
      // The gradient: the middle of the one texel, from and to the same point.
      values[kColor0] = {0.5f, 0.5f, 0.5f, 0.0f};
      values[kTexcoord0] = {2.0f * right - 1.0f, 2.0f * bottom - 1.0f, width, height};
      values[kTexcoord1] = {static_cast<float>(frame.visible.x0), static_cast<float>(frame.visible.y0),
                            static_cast<float>(frame.visible.x1), static_cast<float>(frame.visible.y1)};
      for (std::size_t i = 0; i < vertexPackage.inputs.size(); ++i) {
        const ShaderPackage::Variable& input = vertexPackage.inputs[i];
        std::memcpy(bytes + corner * vertexStride + vertexOffsets[i], values[input.location].data(),
                    input.components * sizeof(float));
      }
    }
  }

  bool record(Slot& slot) {
    const VkCommandBuffer commands = slot.commands;
    if (!check(vk->vkResetCommandBuffer(commands, 0), "resetting commands")) return false;
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (!check(vk->vkBeginCommandBuffer(commands, &begin), "recording")) return false;
    const VkExtent2D extent{static_cast<std::uint32_t>(slot.targetWidth), static_cast<std::uint32_t>(slot.targetHeight)};
    VkClearValue clear{};
    VkRenderPassBeginInfo pass{};
    pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    pass.renderPass = renderPass;
    pass.framebuffer = slot.framebuffer;
    pass.renderArea = {{0, 0}, extent};
    pass.clearValueCount = 1;
    pass.pClearValues = &clear;
    vk->vkCmdBeginRenderPass(commands, &pass, VK_SUBPASS_CONTENTS_INLINE);
    const VkViewport viewport{0.0f, 0.0f, static_cast<float>(extent.width), static_cast<float>(extent.height), 0.0f, 1.0f};
    const VkRect2D scissor{{0, 0}, extent};
    vk->vkCmdSetViewport(commands, 0, 1, &viewport);
    vk->vkCmdSetScissor(commands, 0, 1, &scissor);
    vk->vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    vk->vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelineLayout, 0, 1, &slot.descriptors, 0,
                                nullptr);
    const VkDeviceSize offset = 0;
    vk->vkCmdBindVertexBuffers(commands, 0, 1, &slot.vertices.buffer, &offset);
    vk->vkCmdDraw(commands, 4, 1, 0, 0);
    vk->vkCmdEndRenderPass(commands);

    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {extent.width, extent.height, 1};
    vk->vkCmdCopyImageToBuffer(commands, slot.target, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, slot.readback.buffer, 1,
                               &region);
    VkBufferMemoryBarrier toHost{};
    toHost.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
    toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    toHost.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    toHost.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    toHost.buffer = slot.readback.buffer;
    toHost.size = VK_WHOLE_SIZE;
    vk->vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1,
                             &toHost, 0, nullptr);
    return check(vk->vkEndCommandBuffer(commands), "recording");
  }

  // Moves finished slots to Done; keeps only the newest Done one.
  bool poll() {
    for (Slot& slot : slots) {
      if (slot.state != Slot::State::Busy) continue;
      const VkResult status = vk->vkGetFenceStatus(handle, slot.fence);
      if (status == VK_NOT_READY) {
        // A hung device is a failure too: else the quad would wait for its frames for good.
        if (std::chrono::steady_clock::now() - slot.submitted <= kLongestDriverWait) continue;
        stoppedAnswering = true;
        return check(VK_TIMEOUT, "the device stopped answering");
      }
      if (!check(status, "drawing a frame")) return false;
      if (!slot.readback.coherent) {
        VkMappedMemoryRange range{};
        range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
        range.memory = slot.readback.memory;
        range.size = VK_WHOLE_SIZE;
        if (!check(vk->vkInvalidateMappedMemoryRanges(handle, 1, &range), "reading a frame back")) return false;
      }
      slot.state = Slot::State::Done;
    }
    Slot* newest = nullptr;
    for (Slot& slot : slots) {
      if (slot.state == Slot::State::Done && (!newest || slot.sequence > newest->sequence)) newest = &slot;
    }
    for (Slot& slot : slots) {
      if (slot.state == Slot::State::Done && &slot != newest) slot.state = Slot::State::Free;
    }
    return true;
  }
};

std::unique_ptr<GpuQuadRenderer> GpuQuadRenderer::create(const GpuOptions& options, const EmbeddedFile& vertex,
                                                         const EmbeddedFile& fragment,
                                                         std::string& error) {
  auto impl = std::make_unique<Impl>();
  std::string reason;
  if (!readPackage(vertex, ShaderStage::Vertex, impl->vertexPackage, reason) ||
      !readPackage(fragment, ShaderStage::Fragment, impl->fragmentPackage, reason) ||
      !packagesFit(impl->vertexPackage, impl->fragmentPackage, reason)) {
    error = "Unusable shader packages: " + reason;
    return nullptr;
  }
  impl->device = VulkanDevice::open(options, error);
  if (!impl->device) return nullptr;
  impl->vk = &impl->device->vk();
  impl->handle = impl->device->device();
  if (!impl->makeCommandPool() || !impl->makeRenderPass() || !impl->makeLayouts() || !impl->makePipeline() ||
      !impl->makeGradient() || !impl->makeSlots() || !impl->uploadGradient()) {
    error = impl->failure;
    return nullptr;
  }
  return std::unique_ptr<GpuQuadRenderer>(new GpuQuadRenderer(std::move(impl)));
}

GpuQuadRenderer::GpuQuadRenderer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GpuQuadRenderer::~GpuQuadRenderer() = default;

bool GpuQuadRenderer::submit(const Frame& frame) {
  Impl& impl = *impl_;
  if (!impl.failure.empty()) return false;
  if (frame.visible.isEmpty() || frame.width <= 0 || frame.height <= 0) return true;
  if (!impl.canHold(frame.visible.width(), frame.visible.height())) return true;
  if (!impl.poll()) return false;
  const auto free = std::find_if(impl.slots.begin(), impl.slots.end(),
                                 [](const Slot& slot) { return slot.state == Slot::State::Free; });
  if (free == impl.slots.end()) return true;  // the device is behind: let this frame pass
  Slot& slot = *free;
  if (!impl.fitTarget(slot, frame.visible.width(), frame.visible.height()) || !impl.fitStorage(slot, frame))
    return false;
  impl.writeUniforms(slot, frame);
  impl.writeVertices(slot, frame);
  if (!impl.record(slot) || !impl.submitCommands(slot)) return false;
  slot.state = Slot::State::Busy;
  slot.sequence = impl.nextSequence++;
  slot.image = Image{frame.width,
                     frame.height,
                     frame.visible,
                     frame.time,
                     static_cast<const std::uint32_t*>(slot.readback.mapped),
                     static_cast<std::size_t>(slot.targetWidth)};
  return true;
}

const GpuQuadRenderer::Image* GpuQuadRenderer::newest() {
  Impl& impl = *impl_;
  if (!impl.failure.empty() || !impl.poll()) return nullptr;
  for (const Slot& slot : impl.slots) {
    if (slot.state == Slot::State::Done) return &slot.image;
  }
  return nullptr;
}

bool GpuQuadRenderer::finish() {
  Impl& impl = *impl_;
  if (!impl.failure.empty()) return false;
  for (Slot& slot : impl.slots) {
    if (slot.state != Slot::State::Busy) continue;
    if (!impl.check(impl.vk->vkWaitForFences(impl.handle, 1, &slot.fence, VK_TRUE,
                                             std::numeric_limits<std::uint64_t>::max()),
                    "waiting for a frame")) {
      return false;
    }
  }
  return impl.poll();
}

void GpuQuadRenderer::leaveInPlace() { impl_->leftInPlace = true; }

bool GpuQuadRenderer::failed() const { return !impl_->failure.empty(); }

const std::string& GpuQuadRenderer::failure() const { return impl_->failure; }

std::string GpuQuadRenderer::deviceName() const { return impl_->device->name(); }

bool GpuQuadRenderer::runsOnProcessor() const {
  return impl_->device->properties().deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
}

bool GpuQuadRenderer::readsStorage() const { return impl_->storageBuffer() != nullptr; }

}  // namespace visage
