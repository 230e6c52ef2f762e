#include "toolkit/VulkanDevice.h"

#include <dlfcn.h>

#include <bit>

namespace visage {
namespace {

// Lower is better; -1: not used.
int rank(VkPhysicalDeviceType type, RendererChoice choice) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 0;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 1;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return choice == RendererChoice::Gpu ? 3 : -1;
    default: return -1;
  }
}

}  // namespace

std::string vulkanResultText(VkResult result) { return "error " + std::to_string(static_cast<int>(result)); }

RendererChoice parseRendererChoice(std::string_view text) {
  if (text == "gpu") return RendererChoice::Gpu;
  if (text == "cpu") return RendererChoice::Cpu;
  return RendererChoice::Auto;
}

int chooseDevice(const std::vector<VkPhysicalDeviceType>& types, RendererChoice choice) {
  if (choice == RendererChoice::Cpu) return -1;
  int best = -1;
  for (std::size_t i = 0; i < types.size(); ++i) {
    const int r = rank(types[i], choice);
    if (r >= 0 && (best < 0 || r < rank(types[static_cast<std::size_t>(best)], choice))) best = static_cast<int>(i);
  }
  return best;
}

std::unique_ptr<VulkanDevice> VulkanDevice::open(const GpuOptions& options, std::string& error) {
  std::unique_ptr<VulkanDevice> device(new VulkanDevice);
  std::string reason;
  if (!device->start(options, reason)) {
    error = "No Vulkan device: " + reason;
    return nullptr;
  }
  return device;
}

bool VulkanDevice::start(const GpuOptions& options, std::string& reason) {
  if (options.choice == RendererChoice::Cpu) {
    reason = "the processor was chosen";
    return false;
  }
  library_ = dlopen(options.loader.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library_) {
    reason = "cannot load " + options.loader;
    return false;
  }
  vk_.vkGetInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(library_, "vkGetInstanceProcAddr"));
  if (!vk_.vkGetInstanceProcAddr) {
    reason = options.loader + " has no vkGetInstanceProcAddr";
    return false;
  }
  bool found = true;
#define KV_VULKAN_LOOK_UP(name)                                                              \
  vk_.name = reinterpret_cast<PFN_##name>(vk_.vkGetInstanceProcAddr(instance_, #name)); \
  found = found && vk_.name;
  KV_VULKAN_GLOBAL_FUNCTIONS(KV_VULKAN_LOOK_UP)
  if (!found) {
    reason = "the loader lacks vkCreateInstance";
    return false;
  }
  if (options.adjustFunctions) options.adjustFunctions(vk_);

  VkApplicationInfo application{};
  application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  application.pApplicationName = "visage";
  application.apiVersion = VK_API_VERSION_1_1;  // the packages are SPIR-V 1.3
  VkInstanceCreateInfo instanceInfo{};
  instanceInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  instanceInfo.pApplicationInfo = &application;
  if (const VkResult result = vk_.vkCreateInstance(&instanceInfo, nullptr, &instance_); result != VK_SUCCESS) {
    instance_ = VK_NULL_HANDLE;
    reason = "no driver takes an instance (" + vulkanResultText(result) + ")";
    return false;
  }
  KV_VULKAN_INSTANCE_FUNCTIONS(KV_VULKAN_LOOK_UP)
  if (!found) {
    reason = "the loader lacks an instance function";
    return false;
  }
  if (options.adjustFunctions) options.adjustFunctions(vk_);

  std::uint32_t count = 0;
  if (vk_.vkEnumeratePhysicalDevices(instance_, &count, nullptr) != VK_SUCCESS || count == 0) {
    reason = "the drivers list no device";
    return false;
  }
  std::vector<VkPhysicalDevice> physical(count);
  if (vk_.vkEnumeratePhysicalDevices(instance_, &count, physical.data()) < VK_SUCCESS) {
    reason = "the devices cannot be listed";
    return false;
  }
  physical.resize(count);
  // Only devices of Vulkan 1.1 with a graphics queue take part in the choice.
  std::vector<VkPhysicalDeviceType> types;
  std::vector<std::uint32_t> families;
  for (VkPhysicalDevice candidate : physical) {
    VkPhysicalDeviceProperties properties;
    vk_.vkGetPhysicalDeviceProperties(candidate, &properties);
    std::uint32_t familyCount = 0;
    vk_.vkGetPhysicalDeviceQueueFamilyProperties(candidate, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> familyList(familyCount);
    vk_.vkGetPhysicalDeviceQueueFamilyProperties(candidate, &familyCount, familyList.data());
    std::uint32_t graphics = familyCount;
    for (std::uint32_t f = 0; f < familyCount && graphics == familyCount; ++f) {
      if (familyList[f].queueFlags & VK_QUEUE_GRAPHICS_BIT) graphics = f;
    }
    const bool usable = properties.apiVersion >= VK_API_VERSION_1_1 && graphics < familyCount;
    types.push_back(usable ? properties.deviceType : VK_PHYSICAL_DEVICE_TYPE_OTHER);
    families.push_back(graphics);
  }
  const int chosen = chooseDevice(types, options.choice);
  if (chosen < 0) {
    reason = "none of the " + std::to_string(count) + " devices will do";
    return false;
  }
  physical_ = physical[static_cast<std::size_t>(chosen)];
  queueFamily_ = families[static_cast<std::size_t>(chosen)];
  vk_.vkGetPhysicalDeviceProperties(physical_, &properties_);
  vk_.vkGetPhysicalDeviceMemoryProperties(physical_, &memory_);

  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queueInfo{};
  queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queueInfo.queueFamilyIndex = queueFamily_;
  queueInfo.queueCount = 1;
  queueInfo.pQueuePriorities = &priority;
  VkDeviceCreateInfo deviceInfo{};
  deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  deviceInfo.queueCreateInfoCount = 1;
  deviceInfo.pQueueCreateInfos = &queueInfo;
  if (const VkResult result = vk_.vkCreateDevice(physical_, &deviceInfo, nullptr, &device_); result != VK_SUCCESS) {
    device_ = VK_NULL_HANDLE;
    reason = std::string(properties_.deviceName) + " refuses a device (" + vulkanResultText(result) + ")";
    return false;
  }
#undef KV_VULKAN_LOOK_UP
#define KV_VULKAN_LOOK_UP(name)                                                          \
  vk_.name = reinterpret_cast<PFN_##name>(vk_.vkGetDeviceProcAddr(device_, #name)); \
  found = found && vk_.name;
  KV_VULKAN_DEVICE_FUNCTIONS(KV_VULKAN_LOOK_UP)
#undef KV_VULKAN_LOOK_UP
  if (!found) {
    reason = "the driver lacks a device function";
    return false;
  }
  if (options.adjustFunctions) options.adjustFunctions(vk_);
  vk_.vkGetDeviceQueue(device_, queueFamily_, 0, &queue_);
  return true;
}

VulkanDevice::~VulkanDevice() {
  if (device_) vk_.vkDestroyDevice(device_, nullptr);
  if (instance_) vk_.vkDestroyInstance(instance_, nullptr);
  if (library_) dlclose(library_);
}

int VulkanDevice::memoryType(std::uint32_t allowed, VkMemoryPropertyFlags required,
                             VkMemoryPropertyFlags preferred) const {
  int best = -1;
  int bestScore = -1;
  for (std::uint32_t i = 0; i < memory_.memoryTypeCount; ++i) {
    const VkMemoryPropertyFlags flags = memory_.memoryTypes[i].propertyFlags;
    if (!(allowed & (1u << i)) || (flags & required) != required) continue;
    const int score = std::popcount(flags & preferred);
    if (score > bestScore) {
      best = static_cast<int>(i);
      bestScore = score;
    }
  }
  return best;
}

VkMemoryPropertyFlags VulkanDevice::memoryFlags(int type) const {
  return type < 0 ? 0 : memory_.memoryTypes[static_cast<std::uint32_t>(type)].propertyFlags;
}

}  // namespace visage
