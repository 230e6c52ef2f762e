#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/VulkanFunctions.h"

namespace visage {

// The longest the toolkit waits for a driver, for a frame or for a set-up: far beyond what a
// working one takes, and short enough that a hung one neither keeps the program from ending nor
// holds the interface for long.
constexpr std::chrono::seconds kLongestDriverWait{2};

// Which renderer draws shader quads. Auto: a graphics card where there is one, else the processor.
// Gpu: also a Vulkan device that runs on the processor (a software renderer: for tests, never
// the better choice for users). Cpu: never Vulkan.
enum class RendererChoice { Auto, Gpu, Cpu };

// A result's name for an error text ("VK_ERROR_OUT_OF_HOST_MEMORY"); its number where the name is
// unknown here ("VkResult -1000012345").
std::string vulkanResultText(VkResult result);

// "auto", "gpu" or "cpu", in any case ("GPU"); empty is auto. Anything else leaves `choice` alone and sets `error` to
// a reason that names the values taken.
bool parseRendererChoice(std::string_view text, RendererChoice& choice, std::string& error);

struct GpuOptions {
  RendererChoice choice = RendererChoice::Auto;
  std::string loader = "libvulkan.so.1";
  // How a user asks for RendererChoice::Gpu ("SOME_SETTING=gpu"), named where a device that runs
  // on the processor is passed over. Empty: not named.
  std::string gpuChoiceHint;
  // Test seam: may replace looked-up functions (to make one fail) before any of them is called.
  std::function<void(VulkanFunctions&)> adjustFunctions;
};

// A physical device as the choice sees it.
struct DeviceCandidate {
  std::string name;
  VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
  std::uint32_t apiVersion = 0;
  bool graphicsQueue = false;
};

// Which device to use: among those of Vulkan 1.1 with a graphics queue, an integrated GPU first
// (an animation should not wake a laptop's discrete card), then a discrete one, then a virtual
// one; a device that runs on the processor only under RendererChoice::Gpu. -1 when none will do.
int chooseDevice(const std::vector<DeviceCandidate>& candidates, RendererChoice choice);

// For when chooseDevice finds none: each device found and why it was passed over.
std::string whyNoDevice(const std::vector<DeviceCandidate>& candidates, RendererChoice choice,
                        std::string_view gpuChoiceHint);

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

  // Leaves the device, the instance and the loader in place for good: for when the device may
  // still be working on memory that destroying them would free under it. A leak, not a crash; the
  // device counts as driver work left running (DriverWork.h).
  void abandon();

 private:
  VulkanDevice() = default;
  // `passedOver`: devices were found, and none would do.
  bool start(const GpuOptions& options, std::string& reason, bool& passedOver);
  bool choosePhysicalDevice(const GpuOptions& options, std::string& reason, bool& passedOver);

  void* library_ = nullptr;
  VulkanFunctions vk_;
  VkInstance instance_ = VK_NULL_HANDLE;
  VkPhysicalDevice physical_ = VK_NULL_HANDLE;
  VkPhysicalDeviceProperties properties_{};
  VkPhysicalDeviceMemoryProperties memory_{};
  VkDevice device_ = VK_NULL_HANDLE;
  std::uint32_t queueFamily_ = 0;
  VkQueue queue_ = VK_NULL_HANDLE;
  bool abandoned_ = false;
};

}  // namespace visage
