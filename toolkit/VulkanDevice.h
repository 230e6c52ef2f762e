#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/VulkanFunctions.h"

namespace visage {

// Which renderer draws shader quads. Auto: a graphics card where there is one, else the processor.
// Gpu: also a Vulkan device that runs on the processor (a software renderer: for tests, never
// the better choice for users). Cpu: never Vulkan.
enum class RendererChoice { Auto, Gpu, Cpu };

// A failed call's result for an error text: "error <number>".
std::string vulkanResultText(VkResult result);

// "auto", "gpu" or "cpu"; anything else is Auto.
RendererChoice parseRendererChoice(std::string_view text);

struct GpuOptions {
  RendererChoice choice = RendererChoice::Auto;
  std::string loader = "libvulkan.so.1";
  // Test seam: may replace looked-up functions (to make one fail) before any of them is called.
  std::function<void(VulkanFunctions&)> adjustFunctions;
};

// Which of the physical devices, given by type, to use: an integrated GPU first (an animation
// should not wake a laptop's discrete card), then a discrete one, then a virtual one; a device
// that runs on the processor only under RendererChoice::Gpu. -1 when none will do.
int chooseDevice(const std::vector<VkPhysicalDeviceType>& types, RendererChoice choice);

// The Vulkan loader opened at run time, an instance and one logical device with one graphics
// queue. Owns all four. Any thread, one at a time.
class VulkanDevice {
 public:
  // On failure returns null and sets `error` to "<prefix>: <reason>".
  static std::unique_ptr<VulkanDevice> open(const GpuOptions& options, std::string& error);
  ~VulkanDevice();
  VulkanDevice(const VulkanDevice&) = delete;
  VulkanDevice& operator=(const VulkanDevice&) = delete;

  const VulkanFunctions& vk() const { return vk_; }
  VkDevice device() const { return device_; }
  VkQueue queue() const { return queue_; }
  std::uint32_t queueFamily() const { return queueFamily_; }
  const VkPhysicalDeviceProperties& properties() const { return properties_; }
  std::string name() const { return properties_.deviceName; }

  // A memory type among `allowed` (a bit per type) with all of `required`, the one that also has
  // most of `preferred` first; -1 when none has all of `required`.
  int memoryType(std::uint32_t allowed, VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred) const;
  VkMemoryPropertyFlags memoryFlags(int type) const;

 private:
  VulkanDevice() = default;
  bool start(const GpuOptions& options, std::string& reason);

  void* library_ = nullptr;
  VulkanFunctions vk_;
  VkInstance instance_ = VK_NULL_HANDLE;
  VkPhysicalDevice physical_ = VK_NULL_HANDLE;
  VkPhysicalDeviceProperties properties_{};
  VkPhysicalDeviceMemoryProperties memory_{};
  VkDevice device_ = VK_NULL_HANDLE;
  std::uint32_t queueFamily_ = 0;
  VkQueue queue_ = VK_NULL_HANDLE;
};

}  // namespace visage
