/*
 * Builds and drives one per-frame slot of the quad renderer. make takes a command buffer and
 * descriptor set from the pipeline's pools, makes a fence and mapped uniform and vertex buffers,
 * and binds the uniforms and samplers once. Each frame then runs fitStorage, record and submit in
 * that order: the commands draw into the slot's target, copy it to the read-back buffer, and
 * signal the fence when the device is done. Each step returns false once the calls object has a
 * failure.
 */
#include "toolkit/QuadSlot.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

namespace visage {

bool QuadSlot::make(VulkanCalls& calls, const QuadPipeline& pipeline) {
  VkCommandBufferAllocateInfo commandInfo{};
  commandInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  commandInfo.commandPool = pipeline.commandPool.get();
  commandInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  commandInfo.commandBufferCount = 1;
  if (!calls.check(calls.vk().vkAllocateCommandBuffers(calls.handle(), &commandInfo, &commands), "allocating commands"))
    return false;
  VkFenceCreateInfo fenceInfo{};
  fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  if (!calls.make(fence, calls.vk().vkCreateFence, fenceInfo, "creating a fence")) return false;
  const VkDescriptorSetLayout setLayout = pipeline.setLayout.get();
  VkDescriptorSetAllocateInfo setInfo{};
  setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  setInfo.descriptorPool = pipeline.descriptorPool.get();
  setInfo.descriptorSetCount = 1;
  setInfo.pSetLayouts = &setLayout;
  if (!calls.check(calls.vk().vkAllocateDescriptorSets(calls.handle(), &setInfo, &descriptors), "allocating a set"))
    return false;
  // One stride per uniform block of either stage, and at least one so the buffer is never
  // zero-sized: two vertex blocks and one fragment block give 768 bytes, and
  // writeStaticDescriptors hands out offsets 0, 256 and 512 in the same order.
  const std::size_t blocks = pipeline.vertexPackage.uniformBlocks.size() + pipeline.fragmentPackage.uniformBlocks.size();
  const VkDeviceSize uniformSize = kUniformStride * std::max<std::size_t>(blocks, 1);
  constexpr VkMemoryPropertyFlags kWritten = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT | VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  if (!calls.makeBuffer(uniforms, uniformSize, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, kWritten) ||
      !calls.makeBuffer(vertices, VkDeviceSize{4} * pipeline.vertexStride, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, kWritten)) {
    return false;
  }
  // Frame data is written through the mapping with no flush, which only coherent memory makes
  // visible to the device, so memory without it fails the slot.
  if (!uniforms.coherent || !vertices.coherent) return calls.fail("no coherent memory for the frame data");
  // Written once, as these bindings never change for the slot; the storage buffer is bound by
  // fitStorage whenever it is remade.
  writeStaticDescriptors(calls, pipeline);
  return true;
}

// The uniform blocks (vertex stage first, then fragment) and the samplers; the storage buffer
// follows its buffer.
void QuadSlot::writeStaticDescriptors(VulkanCalls& calls, const QuadPipeline& pipeline) {
  // The writes point into these two: room for all first, so that they never move.
  std::vector<VkDescriptorBufferInfo> buffers;
  std::vector<VkDescriptorImageInfo> images;
  std::vector<VkWriteDescriptorSet> writes;
  const ShaderPackage& vertexPackage = pipeline.vertexPackage;
  const ShaderPackage& fragmentPackage = pipeline.fragmentPackage;
  buffers.reserve(vertexPackage.uniformBlocks.size() + fragmentPackage.uniformBlocks.size());
  images.reserve(vertexPackage.samplers.size() + fragmentPackage.samplers.size());
  // Offsets advance by the stride in the same vertex-then-fragment order that make sized the
  // buffer for.
  VkDeviceSize offset = 0;
  for (const ShaderPackage* package : {&vertexPackage, &fragmentPackage}) {
    for (const auto& block : package->uniformBlocks) {
      buffers.push_back({uniforms.buffer.get(), offset, block.size});
      VkWriteDescriptorSet write = descriptorWrite(descriptors, block.binding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);
      write.pBufferInfo = &buffers.back();
      writes.push_back(write);
      offset += kUniformStride;
    }
    for (const auto& sampler : package->samplers) {
      // Every sampler binding of either stage gets the pipeline's one gradient and sampler.
      images.push_back(
          {pipeline.sampler.get(), pipeline.gradient.view.get(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL});
      VkWriteDescriptorSet write = descriptorWrite(descriptors, sampler.binding, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER);
      write.pImageInfo = &images.back();
      writes.push_back(write);
    }
  }
  calls.vk().vkUpdateDescriptorSets(calls.handle(), static_cast<std::uint32_t>(writes.size()), writes.data(), 0,
                                    nullptr);
}

bool QuadSlot::fitStorage(VulkanCalls& calls, const QuadPipeline& pipeline, const GpuQuadRenderer::Frame& frame) {
  const ShaderPackage::StorageBuffer* declared = pipeline.storageBuffer();
  // No package reads a storage buffer: nothing to bind or copy.
  if (!declared) return true;
  const std::span<const std::byte> data = frame.storage;
  // At least 16 bytes, so an empty table still has a buffer to bind: 1000 bytes of data with a
  // 256-byte fixed part need 1000, and the buffer is made 1250.
  const VkDeviceSize needed = std::max<VkDeviceSize>({data.size(), declared->fixedSize, 16});
  if (storage.size < needed) {
    // A new buffer holds none of the tables, so the next copy must be whole.
    storageRevision.reset();
    // Some room to spare, so that a slowly growing table does not mean a new buffer each time.
    if (!calls.makeBuffer(storage, needed + needed / 4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                          VK_MEMORY_PROPERTY_HOST_COHERENT_BIT | VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT)) {
      return false;
    }
    if (!storage.coherent) return calls.fail("no coherent memory for the frame data");
    // The set still names the old buffer; it is pointed at the new one, whole.
    const VkDescriptorBufferInfo info{storage.buffer.get(), 0, VK_WHOLE_SIZE};
    VkWriteDescriptorSet write = descriptorWrite(descriptors, declared->binding, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
    write.pBufferInfo = &info;
    calls.vk().vkUpdateDescriptorSets(calls.handle(), 1, &write, 0, nullptr);
  }
  // Nothing to copy; the remembered revision stays as it was.
  if (data.empty()) return true;
  // Same revision and size mean the tables behind the frame's own bytes are already there, so only
  // those leading bytes are copied: of 4096 bytes with 512 the frame's own, 512 are copied; a new
  // revision or size copies all 4096.
  const bool holdsRevision = storageRevision == frame.storageRevision && storageBytes == data.size();
  const std::size_t copied = holdsRevision ? std::min(frame.storageFrameBytes, data.size()) : data.size();
  std::memcpy(storage.mapped, data.data(), copied);
  storageRevision = frame.storageRevision;
  storageBytes = data.size();
  return true;
}

bool QuadSlot::record(VulkanCalls& calls, const QuadPipeline& pipeline) {
  const VulkanFunctions& vk = calls.vk();
  // The buffer is recorded anew each frame, so last frame's commands are dropped first.
  if (!calls.check(vk.vkResetCommandBuffer(commands, 0), "resetting commands")) return false;
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (!calls.check(vk.vkBeginCommandBuffer(commands, &begin), "recording")) return false;
  // Viewport and scissor are set on each recording from the target, whose size may change between
  // frames.
  const VkExtent2D extent{static_cast<std::uint32_t>(target.width), static_cast<std::uint32_t>(target.height)};
  VkClearValue clear{};
  VkRenderPassBeginInfo pass{};
  pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  pass.renderPass = pipeline.renderPass.get();
  pass.framebuffer = target.framebuffer.get();
  pass.renderArea = {{0, 0}, extent};
  pass.clearValueCount = 1;
  pass.pClearValues = &clear;
  vk.vkCmdBeginRenderPass(commands, &pass, VK_SUBPASS_CONTENTS_INLINE);
  const VkViewport viewport{0.0f, 0.0f, static_cast<float>(extent.width), static_cast<float>(extent.height), 0.0f, 1.0f};
  const VkRect2D scissor{{0, 0}, extent};
  vk.vkCmdSetViewport(commands, 0, 1, &viewport);
  vk.vkCmdSetScissor(commands, 0, 1, &scissor);
  vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.pipeline.get());
  vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.pipelineLayout.get(), 0, 1,
                             &descriptors, 0, nullptr);
  const VkDeviceSize offset = 0;
  const VkBuffer vertexBuffer = vertices.buffer.get();
  vk.vkCmdBindVertexBuffers(commands, 0, 1, &vertexBuffer, &offset);
  vk.vkCmdDraw(commands, 4, 1, 0, 0);
  vk.vkCmdEndRenderPass(commands);

  // Zero row length and image height mean rows packed tight at the extent's width, four bytes a
  // pixel, which is how the read-back buffer was sized.
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {extent.width, extent.height, 1};
  vk.vkCmdCopyImageToBuffer(commands, target.image.image.get(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                            target.readback.buffer.get(), 1, &region);
  // Makes the copy's writes visible to host reads once the fence shows the work is done.
  VkBufferMemoryBarrier toHost{};
  toHost.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
  toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  toHost.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  toHost.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  toHost.buffer = target.readback.buffer.get();
  toHost.size = VK_WHOLE_SIZE;
  vk.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1,
                          &toHost, 0, nullptr);
  return calls.check(vk.vkEndCommandBuffer(commands), "recording");
}

bool QuadSlot::submit(VulkanCalls& calls) {
  const VkFence signalled = fence.get();
  // A fence must be unsignalled when submitted; resetting one that already is, as on the first
  // frame, does no harm.
  if (!calls.check(calls.vk().vkResetFences(calls.handle(), 1, &signalled), "resetting a fence")) return false;
  VkSubmitInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  info.commandBufferCount = 1;
  info.pCommandBuffers = &commands;
  if (!calls.check(calls.vk().vkQueueSubmit(calls.device().queue(), 1, &info, signalled), "submitting")) return false;
  submitted = std::chrono::steady_clock::now();
  return true;
}

}  // namespace visage
