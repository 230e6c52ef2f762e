#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "toolkit/GpuQuadRenderer.h"
#include "toolkit/QuadPipeline.h"
#include "toolkit/QuadTarget.h"
#include "toolkit/VulkanCalls.h"

namespace visage {

// One of the quad renderer's per-frame slots: the commands and fence of one frame on the device,
// its descriptor set, the buffers its inputs are written into, and its target (QuadTarget). A slot
// is Free, Busy on the device, or Done (finished, its image kept for showing). Its objects live as
// long as the renderer, except the target and the storage buffer, made again as the frames grow;
// all are freed by their owners (which the abandon rule skips). One thread at a time.
struct QuadSlot {
  enum class State { Free, Busy, Done };

  // The slot's lasting objects, from the pipeline's pools and layouts.
  bool make(VulkanCalls& calls, const QuadPipeline& pipeline);
  // The storage buffer for `frame`: grown where it is too small; the tables behind the frame's own
  // bytes, which change seldom, copied once per revision.
  bool fitStorage(VulkanCalls& calls, const QuadPipeline& pipeline, const GpuQuadRenderer::Frame& frame);
  // The frame's commands: the quad drawn into the target, which is copied into the read-back buffer.
  bool record(VulkanCalls& calls, const QuadPipeline& pipeline);
  // Hands the recorded commands to the device, with the slot's fence.
  bool submit(VulkanCalls& calls);

  State state = State::Free;
  std::uint64_t sequence = 0;
  std::chrono::steady_clock::time_point submitted;
  GpuQuadRenderer::Image image;

  // From the pools, freed with them.
  VkCommandBuffer commands = VK_NULL_HANDLE;
  VkDescriptorSet descriptors = VK_NULL_HANDLE;
  // Freed in the reverse order.
  OwnedFence fence;
  MappedBuffer storage;
  MappedBuffer vertices;
  MappedBuffer uniforms;
  QuadTarget target;
  // The revision whose data `storage` holds beyond the frame's own bytes, and its size.
  std::optional<std::uint64_t> storageRevision;
  std::size_t storageBytes = 0;

 private:
  void writeStaticDescriptors(VulkanCalls& calls, const QuadPipeline& pipeline);
};

}  // namespace visage
