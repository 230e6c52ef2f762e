#include "toolkit/GpuQuadRenderer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <limits>
#include <vector>

#include "toolkit/QuadInputs.h"
#include "toolkit/QuadPipeline.h"
#include "toolkit/QuadSlot.h"
#include "toolkit/VulkanCalls.h"

// The renderer by lifetime: the device and the calls to it (VulkanCalls), what lives as long as
// the device (QuadPipeline), what each size of frame needs (QuadTarget), each frame's slot
// (QuadSlot) and the quad's inputs (QuadInputs). Every object is held by an owner; the one rule
// here is when they may go: only once the device is known to have finished with them.

namespace visage {
namespace {

// kLongestDriverWait as the device's waits take it.
constexpr std::uint64_t kLongestWait = std::chrono::nanoseconds(kLongestDriverWait).count();

}  // namespace

struct GpuQuadRenderer::Impl {
  // First: the owners below share its scope, and its device goes after them.
  VulkanCalls calls;
  QuadPipeline pipeline;
  // Where the gradient's texel comes from; freed once its copy is known to have ended.
  MappedBuffer staging;
  std::array<QuadSlot, kQuadSlots> slots;
  std::uint64_t nextSequence = 1;
  // A frame has waited on the device longer than kLongestWait.
  bool stoppedAnswering = false;

  ~Impl() {
    // Whatever is still under way must end before its objects go. Where that cannot be known, the
    // device keeps them all: freeing memory under a device that may still write to it is how a
    // failing driver turns into a crash.
    if (calls.hasDevice() && !settle()) calls.leaveInPlace();
  }

  // Waits, for a bounded time, for every submission still on the device; false when they may not
  // have ended. Every submission has a fence, so the device is then idle as far as we know.
  bool settle() {
    if (calls.scope().leftInPlace) return false;
    // It has let a frame wait past the bound already: waiting again would only hold the caller.
    if (stoppedAnswering) return false;
    std::vector<VkFence> pending;
    for (const QuadSlot& slot : slots) {
      if (slot.state == QuadSlot::State::Busy) pending.push_back(slot.fence.get());
    }
    if (pending.empty()) return true;
    const VkResult result = calls.vk().vkWaitForFences(calls.handle(), static_cast<std::uint32_t>(pending.size()),
                                                       pending.data(), VK_TRUE, kLongestWait);
    // A lost device runs nothing any more, and its objects may be destroyed.
    return result == VK_SUCCESS || result == VK_ERROR_DEVICE_LOST;
  }

  bool makeSlots() {
    return std::all_of(slots.begin(), slots.end(), [this](QuadSlot& slot) { return slot.make(calls, pipeline); });
  }

  // The staging buffer and slot 0's commands stay in use until the copy is seen to end: a failed
  // or timed-out wait leaves the slot busy, for the destructor to settle.
  bool uploadGradient() {
    QuadSlot& slot = slots[0];  // its command buffer and fence are free until the first frame
    if (!calls.makeBuffer(staging, 4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, VK_MEMORY_PROPERTY_HOST_COHERENT_BIT))
      return false;
    std::memset(staging.mapped, 0xFF, 4);
    const VulkanFunctions& vk = calls.vk();
    const VkImage gradient = pipeline.gradient.image.get();
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (!calls.check(vk.vkBeginCommandBuffer(slot.commands, &begin), "recording")) return false;
    calls.imageBarrier(slot.commands, gradient, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                       VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {1, 1, 1};
    vk.vkCmdCopyBufferToImage(slot.commands, staging.buffer.get(), gradient, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                              &region);
    calls.imageBarrier(slot.commands, gradient, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                       VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
                       VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    if (!calls.check(vk.vkEndCommandBuffer(slot.commands), "recording")) return false;
    if (!slot.submit(calls)) return false;
    slot.state = QuadSlot::State::Busy;
    const VkFence fence = slot.fence.get();
    if (!calls.check(vk.vkWaitForFences(calls.handle(), 1, &fence, VK_TRUE, kLongestWait), "waiting for the upload"))
      return false;
    slot.state = QuadSlot::State::Free;
    staging.reset();
    return true;
  }

  // Moves finished slots to Done; keeps only the newest Done one.
  bool poll() {
    for (QuadSlot& slot : slots) {
      if (slot.state != QuadSlot::State::Busy) continue;
      const VkResult status = calls.vk().vkGetFenceStatus(calls.handle(), slot.fence.get());
      if (status == VK_NOT_READY) {
        // A hung device is a failure too: else the quad would wait for its frames for good.
        if (std::chrono::steady_clock::now() - slot.submitted <= kLongestDriverWait) continue;
        stoppedAnswering = true;
        return calls.check(VK_TIMEOUT, "the device stopped answering");
      }
      if (!calls.check(status, "drawing a frame")) return false;
      if (!slot.target.readback.coherent) {
        VkMappedMemoryRange range{};
        range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
        range.memory = slot.target.readback.memory.get();
        range.size = VK_WHOLE_SIZE;
        if (!calls.check(calls.vk().vkInvalidateMappedMemoryRanges(calls.handle(), 1, &range), "reading a frame back"))
          return false;
      }
      slot.state = QuadSlot::State::Done;
    }
    QuadSlot* newest = nullptr;
    for (QuadSlot& slot : slots) {
      if (slot.state == QuadSlot::State::Done && (!newest || slot.sequence > newest->sequence)) newest = &slot;
    }
    for (QuadSlot& slot : slots) {
      if (slot.state == QuadSlot::State::Done && &slot != newest) slot.state = QuadSlot::State::Free;
    }
    return true;
  }
};

std::unique_ptr<GpuQuadRenderer> GpuQuadRenderer::create(const GpuOptions& options, const EmbeddedFile& vertex,
                                                         const EmbeddedFile& fragment, std::string& error) {
  auto impl = std::make_unique<Impl>();
  std::string reason;
  if (!impl->pipeline.readPackages(vertex, fragment, reason)) {
    error = "Unusable shader packages: " + reason;
    return nullptr;
  }
  std::unique_ptr<VulkanDevice> device = VulkanDevice::open(options, error);
  if (!device) return nullptr;
  impl->calls.use(std::move(device));
  if (!impl->pipeline.make(impl->calls) || !impl->makeSlots() || !impl->uploadGradient()) {
    error = impl->calls.failure();
    return nullptr;
  }
  return std::unique_ptr<GpuQuadRenderer>(new GpuQuadRenderer(std::move(impl)));
}

GpuQuadRenderer::GpuQuadRenderer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GpuQuadRenderer::~GpuQuadRenderer() = default;

bool GpuQuadRenderer::submit(const Frame& frame) {
  Impl& impl = *impl_;
  if (impl.calls.failed()) return false;
  if (frame.visible.isEmpty() || frame.width <= 0 || frame.height <= 0) return true;
  if (!QuadTarget::fits(impl.calls.device(), frame.visible.width(), frame.visible.height())) return true;
  if (!impl.poll()) return false;
  const auto free = std::find_if(impl.slots.begin(), impl.slots.end(),
                                 [](const QuadSlot& slot) { return slot.state == QuadSlot::State::Free; });
  if (free == impl.slots.end()) return true;  // the device is behind: let this frame pass
  QuadSlot& slot = *free;
  if (!slot.target.fit(impl.calls, impl.pipeline.renderPass.get(), frame.visible.width(), frame.visible.height()) ||
      !slot.fitStorage(impl.calls, impl.pipeline, frame)) {
    return false;
  }
  writeQuadUniforms(impl.pipeline, slot.uniforms.mapped, frame);
  writeQuadVertices(impl.pipeline, slot.vertices.mapped, frame);
  if (!slot.record(impl.calls, impl.pipeline) || !slot.submit(impl.calls)) return false;
  slot.state = QuadSlot::State::Busy;
  slot.sequence = impl.nextSequence++;
  slot.image = Image{frame.width,
                     frame.height,
                     frame.visible,
                     frame.time,
                     static_cast<const std::uint32_t*>(slot.target.readback.mapped),
                     static_cast<std::size_t>(slot.target.width)};
  return true;
}

const GpuQuadRenderer::Image* GpuQuadRenderer::newest() {
  Impl& impl = *impl_;
  if (impl.calls.failed() || !impl.poll()) return nullptr;
  for (const QuadSlot& slot : impl.slots) {
    if (slot.state == QuadSlot::State::Done) return &slot.image;
  }
  return nullptr;
}

bool GpuQuadRenderer::finish() {
  Impl& impl = *impl_;
  if (impl.calls.failed()) return false;
  for (QuadSlot& slot : impl.slots) {
    if (slot.state != QuadSlot::State::Busy) continue;
    const VkFence fence = slot.fence.get();
    if (!impl.calls.check(impl.calls.vk().vkWaitForFences(impl.calls.handle(), 1, &fence, VK_TRUE,
                                                          std::numeric_limits<std::uint64_t>::max()),
                          "waiting for a frame")) {
      return false;
    }
  }
  return impl.poll();
}

void GpuQuadRenderer::leaveInPlace() { impl_->calls.leaveInPlace(); }

bool GpuQuadRenderer::failed() const { return impl_->calls.failed(); }

const std::string& GpuQuadRenderer::failure() const { return impl_->calls.failure(); }

std::string GpuQuadRenderer::deviceName() const { return impl_->calls.device().name(); }

bool GpuQuadRenderer::runsOnProcessor() const {
  return impl_->calls.device().properties().deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
}

bool GpuQuadRenderer::readsStorage() const { return impl_->pipeline.storageBuffer() != nullptr; }

}  // namespace visage
