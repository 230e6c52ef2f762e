#pragma once

#include <utility>

#include "toolkit/VulkanFunctions.h"

namespace visage {

// What the owners of one device's objects share: the device's functions, the device, and whether
// it is left in place (VulkanDevice::abandon), in which case no owner frees anything. It outlives
// every owner that points at it.
struct DeviceScope {
  const VulkanFunctions* vk = nullptr;
  VkDevice device = VK_NULL_HANDLE;
  bool leftInPlace = false;
};

// Owns one object made on a device and frees it with `Destroy` (a vkDestroy… or vkFreeMemory of
// the usual shape), unless its scope says the device is left in place. Objects allocated from a
// pool (command buffers, descriptor sets) go with their pool and have no owner.
template <typename Handle, auto Destroy>
class DeviceObject {
 public:
  using HandleType = Handle;

  DeviceObject() = default;
  ~DeviceObject() { reset(); }
  DeviceObject(DeviceObject&& other) noexcept
      : scope_(other.scope_), handle_(std::exchange(other.handle_, Handle(VK_NULL_HANDLE))) {}
  DeviceObject& operator=(DeviceObject&& other) noexcept {
    if (this != &other) {
      reset();
      scope_ = other.scope_;
      handle_ = std::exchange(other.handle_, Handle(VK_NULL_HANDLE));
    }
    return *this;
  }
  DeviceObject(const DeviceObject&) = delete;
  DeviceObject& operator=(const DeviceObject&) = delete;

  Handle get() const { return handle_; }
  explicit operator bool() const { return handle_ != VK_NULL_HANDLE; }

  // Takes `made`, freeing what was held before.
  void adopt(const DeviceScope& scope, Handle made) {
    reset();
    scope_ = &scope;
    handle_ = made;
  }
  // Frees the object now, unless the device is left in place.
  void reset() {
    if (handle_ != VK_NULL_HANDLE && scope_ && !scope_->leftInPlace)
      (scope_->vk->*Destroy)(scope_->device, handle_, nullptr);
    handle_ = VK_NULL_HANDLE;
  }

 private:
  const DeviceScope* scope_ = nullptr;
  Handle handle_ = VK_NULL_HANDLE;
};

using OwnedBuffer = DeviceObject<VkBuffer, &VulkanFunctions::vkDestroyBuffer>;
using OwnedMemory = DeviceObject<VkDeviceMemory, &VulkanFunctions::vkFreeMemory>;
using OwnedImage = DeviceObject<VkImage, &VulkanFunctions::vkDestroyImage>;
using OwnedImageView = DeviceObject<VkImageView, &VulkanFunctions::vkDestroyImageView>;
using OwnedFramebuffer = DeviceObject<VkFramebuffer, &VulkanFunctions::vkDestroyFramebuffer>;
using OwnedSampler = DeviceObject<VkSampler, &VulkanFunctions::vkDestroySampler>;
using OwnedRenderPass = DeviceObject<VkRenderPass, &VulkanFunctions::vkDestroyRenderPass>;
using OwnedShaderModule = DeviceObject<VkShaderModule, &VulkanFunctions::vkDestroyShaderModule>;
using OwnedSetLayout = DeviceObject<VkDescriptorSetLayout, &VulkanFunctions::vkDestroyDescriptorSetLayout>;
using OwnedPipelineLayout = DeviceObject<VkPipelineLayout, &VulkanFunctions::vkDestroyPipelineLayout>;
using OwnedPipeline = DeviceObject<VkPipeline, &VulkanFunctions::vkDestroyPipeline>;
using OwnedDescriptorPool = DeviceObject<VkDescriptorPool, &VulkanFunctions::vkDestroyDescriptorPool>;
using OwnedCommandPool = DeviceObject<VkCommandPool, &VulkanFunctions::vkDestroyCommandPool>;
using OwnedFence = DeviceObject<VkFence, &VulkanFunctions::vkDestroyFence>;

}  // namespace visage
