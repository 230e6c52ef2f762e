#pragma once

#include <memory>
#include <string>

#include "toolkit/VulkanDevice.h"
#include "toolkit/VulkanOwners.h"

namespace visage {

// A buffer the processor writes or reads through a lasting mapping.
struct MappedBuffer {
  // The buffer goes before the memory it is bound to.
  void reset() {
    buffer.reset();
    memory.reset();
    mapped = nullptr;
    size = 0;
    coherent = true;
  }

  OwnedMemory memory;
  OwnedBuffer buffer;
  void* mapped = nullptr;
  VkDeviceSize size = 0;
  bool coherent = true;
};

// A 2D image in device memory with a view of its one level.
struct DeviceImage {
  void reset() {
    view.reset();
    image.reset();
    memory.reset();
  }

  OwnedMemory memory;
  OwnedImage image;
  OwnedImageView view;
};

// The renderer's way to its device: the calls that make objects into their owners, the first
// failure of any call, and the scope that the owners of the device's objects share (declare the
// calls before every owner, so that it outlives them). Any thread, one at a time.
class VulkanCalls {
 public:
  VulkanCalls() = default;
  VulkanCalls(const VulkanCalls&) = delete;
  VulkanCalls& operator=(const VulkanCalls&) = delete;

  // Once, before anything is made.
  void use(std::unique_ptr<VulkanDevice> device);
  bool hasDevice() const { return device_ != nullptr; }
  VulkanDevice& device() const { return *device_; }
  const VulkanFunctions& vk() const { return *scope_.vk; }
  VkDevice handle() const { return scope_.device; }
  const DeviceScope& scope() const { return scope_; }

  // For when the device may still be working on what its objects hold: no owner frees anything,
  // and the device stays (VulkanDevice::abandon).
  void leaveInPlace();

  // Records the first failure as "The graphics card failed: <what> (<result>)"; every later call
  // is refused by the callers that look at failed().
  bool check(VkResult result, const char* what);
  bool fail(const std::string& what);
  bool failed() const { return !failure_.empty(); }
  const std::string& failure() const { return failure_; }

  // Makes an object with `create` (a vkCreate… or vkAllocate… of the usual shape) into `owner`,
  // which keeps nothing on failure.
  template <typename Owner, typename Create, typename Info>
  bool make(Owner& owner, Create create, const Info& info, const char* what) {
    typename Owner::HandleType made = VK_NULL_HANDLE;
    if (!check(create(scope_.device, &info, nullptr, &made), what)) return false;
    owner.adopt(scope_, made);
    return true;
  }

  bool allocate(const VkMemoryRequirements& needs, VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred,
                OwnedMemory& memory, VkMemoryPropertyFlags* flags = nullptr);
  // Host-visible, mapped for its whole life; `preferred` memory properties where there are some.
  bool makeBuffer(MappedBuffer& buffer, VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags preferred);
  bool makeImage(DeviceImage& image, VkFormat format, int width, int height, VkImageUsageFlags usage);
  void imageBarrier(VkCommandBuffer commands, VkImage image, VkImageLayout from, VkImageLayout to,
                    VkAccessFlags fromAccess, VkAccessFlags toAccess, VkPipelineStageFlags fromStage,
                    VkPipelineStageFlags toStage) const;

 private:
  std::unique_ptr<VulkanDevice> device_;
  DeviceScope scope_;
  std::string failure_;
};

// One descriptor write of `type` to `binding` of `set`; the caller points it at what it writes.
VkWriteDescriptorSet descriptorWrite(VkDescriptorSet set, std::uint32_t binding, VkDescriptorType type);

}  // namespace visage
