/*
 * Brings up Vulkan without linking it. open() has start() load the loader with dlopen, look up the
 * global, instance and device entry points in three stages, create an instance, pick a physical
 * device through choosePhysicalDevice, and create one logical device with one graphics queue. The
 * choice itself is made by plain functions (rank, chooseDevice, whyNoDevice) that work on
 * DeviceCandidate values, so they run without a driver. Every failure leaves a reason string, and
 * the destructor releases whatever start got to, unless abandon() was called.
 */
#include "toolkit/VulkanDevice.h"

#include <dlfcn.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <utility>

#include "toolkit/DriverWork.h"

namespace visage {
namespace {

// Lower is better; -1: not used.
int rank(const DeviceCandidate& device, RendererChoice choice) {
  // The checks here and in whyPassedOver come in the same order, so the reason given is the one
  // that made rank refuse the device.
  if (device.apiVersion < VK_API_VERSION_1_1 || !device.graphicsQueue) return -1;
  switch (device.type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 0;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 1;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
    // Under Auto a software renderer is refused, so drawing falls to the processor instead;
    // RendererChoice::Cpu never gets here, since chooseDevice returns before ranking.
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return choice == RendererChoice::Gpu ? 3 : -1;
    default: return -1;
  }
}

// Why a device that rank() refuses was passed over.
std::string whyPassedOver(const DeviceCandidate& device, std::string_view gpuChoiceHint) {
  // Example: a device that reports 1.0 gives "offers Vulkan 1.0, not 1.1".
  if (device.apiVersion < VK_API_VERSION_1_1) {
    return "offers Vulkan " + std::to_string(VK_API_VERSION_MAJOR(device.apiVersion)) + "." +
           std::to_string(VK_API_VERSION_MINOR(device.apiVersion)) + ", not 1.1";
  }
  if (!device.graphicsQueue) return "has no graphics queue";
  if (device.type == VK_PHYSICAL_DEVICE_TYPE_CPU) {
    std::string why = "runs on the processor";
    // With a hint of "SOME_SETTING=gpu" this reads "runs on the processor, and SOME_SETTING=gpu
    // would use it".
    if (!gpuChoiceHint.empty()) why += ", and " + std::string(gpuChoiceHint) + " would use it";
    return why;
  }
  // Only refused devices come here, so reaching this line means a type rank has no case for, such
  // as VK_PHYSICAL_DEVICE_TYPE_OTHER.
  return "is of no known kind";
}

// Why dlopen failed, as ": <reason>" without the library's name that dlerror() puts first; empty
// where it says nothing.
std::string loadFailure(const std::string& library) {
  // dlerror gives the last dl error and clears it, so it is read once, straight after the failed
  // dlopen.
  const char* text = dlerror();
  if (!text) return "";
  std::string_view why = text;
  // The prefix is stripped only when it is exactly "<library>: ". Example: "libvulkan.so.1: cannot
  // open shared object file" becomes ": cannot open shared object file".
  if (why.starts_with(library + ": ")) why.remove_prefix(library.size() + 2);
  return ": " + std::string(why);
}

// A result that the loader or the driver gave, read apart from the reason's wording.
std::string withResult(std::string what, VkResult result) { return what + " (" + vulkanResultText(result) + ")"; }

}  // namespace

std::string vulkanResultText(VkResult result) {
  // Searched in order; a result not listed here falls to its number.
  static constexpr std::pair<VkResult, const char*> kNames[] = {
      {VK_SUCCESS, "VK_SUCCESS"},
      {VK_NOT_READY, "VK_NOT_READY"},
      {VK_TIMEOUT, "VK_TIMEOUT"},
      {VK_EVENT_SET, "VK_EVENT_SET"},
      {VK_EVENT_RESET, "VK_EVENT_RESET"},
      {VK_INCOMPLETE, "VK_INCOMPLETE"},
      {VK_ERROR_OUT_OF_HOST_MEMORY, "VK_ERROR_OUT_OF_HOST_MEMORY"},
      {VK_ERROR_OUT_OF_DEVICE_MEMORY, "VK_ERROR_OUT_OF_DEVICE_MEMORY"},
      {VK_ERROR_INITIALIZATION_FAILED, "VK_ERROR_INITIALIZATION_FAILED"},
      {VK_ERROR_DEVICE_LOST, "VK_ERROR_DEVICE_LOST"},
      {VK_ERROR_MEMORY_MAP_FAILED, "VK_ERROR_MEMORY_MAP_FAILED"},
      {VK_ERROR_LAYER_NOT_PRESENT, "VK_ERROR_LAYER_NOT_PRESENT"},
      {VK_ERROR_EXTENSION_NOT_PRESENT, "VK_ERROR_EXTENSION_NOT_PRESENT"},
      {VK_ERROR_FEATURE_NOT_PRESENT, "VK_ERROR_FEATURE_NOT_PRESENT"},
      {VK_ERROR_INCOMPATIBLE_DRIVER, "VK_ERROR_INCOMPATIBLE_DRIVER"},
      {VK_ERROR_TOO_MANY_OBJECTS, "VK_ERROR_TOO_MANY_OBJECTS"},
      {VK_ERROR_FORMAT_NOT_SUPPORTED, "VK_ERROR_FORMAT_NOT_SUPPORTED"},
      {VK_ERROR_FRAGMENTED_POOL, "VK_ERROR_FRAGMENTED_POOL"},
      {VK_ERROR_UNKNOWN, "VK_ERROR_UNKNOWN"},
      {VK_ERROR_OUT_OF_POOL_MEMORY, "VK_ERROR_OUT_OF_POOL_MEMORY"},
      {VK_ERROR_INVALID_EXTERNAL_HANDLE, "VK_ERROR_INVALID_EXTERNAL_HANDLE"},
      {VK_ERROR_FRAGMENTATION, "VK_ERROR_FRAGMENTATION"},
      {VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS, "VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS"},
      {VK_PIPELINE_COMPILE_REQUIRED, "VK_PIPELINE_COMPILE_REQUIRED"},
      {VK_ERROR_VALIDATION_FAILED_EXT, "VK_ERROR_VALIDATION_FAILED_EXT"},
  };
  for (const auto& [value, name] : kNames) {
    if (value == result) return name;
  }
  return "VkResult " + std::to_string(static_cast<int>(result));
}

bool parseRendererChoice(std::string_view text, RendererChoice& choice, std::string& error) {
  // The empty entry matches only empty text, because std::equal over two ranges also needs equal
  // lengths; so unset and empty both mean Auto.
  static constexpr std::pair<std::string_view, RendererChoice> kChoices[] = {{"", RendererChoice::Auto},
                                                                             {"auto", RendererChoice::Auto},
                                                                             {"gpu", RendererChoice::Gpu},
                                                                             {"cpu", RendererChoice::Cpu}};
  // GPU, Cpu and AUTO are what a user means; only ASCII letters are folded.
  const auto sameName = [](std::string_view given, std::string_view name) {
    // Only `given` is folded, which is enough because every name in kChoices is already lower
    // case.
    return std::equal(given.begin(), given.end(), name.begin(), name.end(), [](char a, char b) {
      return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
  };
  for (const auto& [name, value] : kChoices) {
    if (sameName(text, name)) {
      choice = value;
      return true;
    }
  }
  // The text comes from the user's environment: shown with its control bytes spelt out, so that it
  // cannot drive the terminal.
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Printable ASCII stays as it is; every other byte, including each byte of a UTF-8 letter,
    // becomes \xHH (a tab shows as \x09).
    if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
    } else {
      // Four characters and the terminating NUL.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    }
  }
  error = "Unknown renderer \"" + shown + "\": the choices are auto, gpu and cpu";
  return false;
}

int chooseDevice(const std::vector<DeviceCandidate>& candidates, RendererChoice choice) {
  // Cpu skips the candidates entirely: no device is taken, even a usable one.
  if (choice == RendererChoice::Cpu) return -1;
  int best = -1;
  int bestRank = -1;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const int r = rank(candidates[i], choice);
    // Only a strictly lower rank replaces the best, so among equal ranks the first listed wins.
    // Example: a discrete card at index 0 and an integrated one at index 1 rank 1 and 0, and index
    // 1 is returned.
    if (r >= 0 && (best < 0 || r < bestRank)) {
      best = static_cast<int>(i);
      bestRank = r;
    }
  }
  return best;
}

std::string whyNoDevice(const std::vector<DeviceCandidate>& candidates, RendererChoice choice,
                        std::string_view gpuChoiceHint) {
  // Only called after chooseDevice returned -1, so every candidate was refused by rank and
  // whyPassedOver has a reason for each.
  if (choice == RendererChoice::Cpu) return "the processor was chosen";
  if (candidates.empty()) return "the drivers list no device";
  if (candidates.size() == 1) {
    return "the one device found, " + candidates[0].name + ", " + whyPassedOver(candidates[0], gpuChoiceHint);
  }
  // Example with two: "none of the 2 devices found will do: A has no graphics queue; B is of no
  // known kind".
  std::string why = "none of the " + std::to_string(candidates.size()) + " devices found will do: ";
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0) why += "; ";
    why += candidates[i].name + " " + whyPassedOver(candidates[i], gpuChoiceHint);
  }
  return why;
}

std::unique_ptr<VulkanDevice> VulkanDevice::open(const GpuOptions& options, std::string& error) {
  // Built with new because the constructor is private. When start fails, the unique_ptr destroys
  // the half-made device, and the destructor releases only what start made, since start nulls any
  // handle whose creation failed.
  std::unique_ptr<VulkanDevice> device(new VulkanDevice);
  std::string reason;
  bool passedOver = false;
  if (!device->start(options, reason, passedOver)) {
    // Where devices were found, the reason names them: none was taken, not none was there.
    error = (passedOver ? "No Vulkan device chosen: " : "No Vulkan device: ") + reason;
    return nullptr;
  }
  return device;
}

bool VulkanDevice::start(const GpuOptions& options, std::string& reason, bool& passedOver) {
  if (options.choice == RendererChoice::Cpu) {
    reason = "the processor was chosen";
    return false;
  }
  // RTLD_NOW resolves all of the loader's symbols at once, so a broken library fails here rather
  // than at a later call; RTLD_LOCAL keeps its symbols out of the program's global lookup.
  library_ = dlopen(options.loader.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library_) {
    reason = "cannot load " + options.loader + loadFailure(options.loader);
    return false;
  }
  // Only this function comes from dlsym; every other entry point is asked of it.
  vk_.vkGetInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(library_, "vkGetInstanceProcAddr"));
  if (!vk_.vkGetInstanceProcAddr) {
    reason = options.loader + " has no vkGetInstanceProcAddr";
    return false;
  }
  bool found = true;
// The first expansion looks up with instance_ still null, which is how global functions such as
// vkCreateInstance are queried. `found` turns false on any miss and stays false.
#define KV_VULKAN_LOOK_UP(name)                                                              \
  vk_.name = reinterpret_cast<PFN_##name>(vk_.vkGetInstanceProcAddr(instance_, #name)); \
  found = found && vk_.name;
  KV_VULKAN_GLOBAL_FUNCTIONS(KV_VULKAN_LOOK_UP)
  if (!found) {
    reason = "the loader lacks vkCreateInstance";
    return false;
  }
  // The hook runs after each stage, so a test can replace a function of that stage before it is
  // first called; earlier replacements survive because each later lookup writes only its own
  // stage's members.
  if (options.adjustFunctions) options.adjustFunctions(vk_);

  VkApplicationInfo application{};
  application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  application.pApplicationName = "visage";
  application.apiVersion = VK_API_VERSION_1_1;  // the packages are SPIR-V 1.3
  VkInstanceCreateInfo instanceInfo{};
  instanceInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  instanceInfo.pApplicationInfo = &application;
  if (const VkResult result = vk_.vkCreateInstance(&instanceInfo, nullptr, &instance_); result != VK_SUCCESS) {
    // Reset so the destructor never destroys a handle that creation did not give.
    instance_ = VK_NULL_HANDLE;
    reason = withResult("no driver takes an instance", result);
    return false;
  }
  // The same macro, now with the new instance, so these are that instance's entry points.
  KV_VULKAN_INSTANCE_FUNCTIONS(KV_VULKAN_LOOK_UP)
  if (!found) {
    reason = "the loader lacks an instance function";
    return false;
  }
  if (options.adjustFunctions) options.adjustFunctions(vk_);
  if (!choosePhysicalDevice(options, reason, passedOver)) return false;

  // Must live until vkCreateDevice returns, since queueInfo points at it; one queue, from the
  // graphics family that was chosen.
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
    reason = withResult(std::string(properties_.deviceName) + " refuses a device", result);
    return false;
  }
#undef KV_VULKAN_LOOK_UP
// Device functions are asked of vkGetDeviceProcAddr for this one device rather than of the
// instance.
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
  // Queue 0 of the family: the only queue created above.
  vk_.vkGetDeviceQueue(device_, queueFamily_, 0, &queue_);
  return true;
}

bool VulkanDevice::choosePhysicalDevice(const GpuOptions& options, std::string& reason, bool& passedOver) {
  std::uint32_t count = 0;
  // The usual two calls: the first gives the count, the second fills the array.
  if (const VkResult result = vk_.vkEnumeratePhysicalDevices(instance_, &count, nullptr); result != VK_SUCCESS) {
    reason = withResult("the devices cannot be counted", result);
    return false;
  }
  std::vector<VkPhysicalDevice> physical(count);
  // Only negative results fail. VK_INCOMPLETE, which is positive, is accepted, and the resize
  // keeps just the count the second call wrote.
  if (const VkResult result = vk_.vkEnumeratePhysicalDevices(instance_, &count, physical.data()); result < VK_SUCCESS) {
    reason = withResult("the devices cannot be listed", result);
    return false;
  }
  physical.resize(count);
  std::vector<DeviceCandidate> candidates;
  std::vector<std::uint32_t> families;
  for (VkPhysicalDevice candidate : physical) {
    VkPhysicalDeviceProperties properties;
    vk_.vkGetPhysicalDeviceProperties(candidate, &properties);
    std::uint32_t familyCount = 0;
    vk_.vkGetPhysicalDeviceQueueFamilyProperties(candidate, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> familyList(familyCount);
    vk_.vkGetPhysicalDeviceQueueFamilyProperties(candidate, &familyCount, familyList.data());
    // familyCount stands for "no graphics family"; the loop stops at the first family with the
    // graphics bit, so the lowest such index is used.
    std::uint32_t graphics = familyCount;
    for (std::uint32_t f = 0; f < familyCount && graphics == familyCount; ++f) {
      if (familyList[f].queueFlags & VK_QUEUE_GRAPHICS_BIT) graphics = f;
    }
    // `candidates` and `families` grow together, so the index chooseDevice returns picks from
    // physical, families and candidates alike.
    candidates.push_back({properties.deviceName, properties.deviceType, properties.apiVersion, graphics < familyCount});
    families.push_back(graphics);
  }
  const int chosen = chooseDevice(candidates, options.choice);
  if (chosen < 0) {
    reason = whyNoDevice(candidates, options.choice, options.gpuChoiceHint);
    // With an empty list the reason is "the drivers list no device", and open() uses the "No
    // Vulkan device" prefix.
    passedOver = !candidates.empty();
    return false;
  }
  physical_ = physical[static_cast<std::size_t>(chosen)];
  queueFamily_ = families[static_cast<std::size_t>(chosen)];
  // Read again into the members that name(), error texts and memoryType use.
  vk_.vkGetPhysicalDeviceProperties(physical_, &properties_);
  vk_.vkGetPhysicalDeviceMemoryProperties(physical_, &memory_);
  return true;
}

void VulkanDevice::abandon() {
  // Counted once, however often abandon is called.
  if (!abandoned_) countDeviceLeftInPlace();
  abandoned_ = true;
}

VulkanDevice::~VulkanDevice() {
  // Left in place: nothing is destroyed and the library stays open, so its functions stay
  // callable.
  if (abandoned_) return;
  // Device, then instance, then library: each was made through the one after it, and the functions
  // being called live in the library.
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
    // Bit i of `allowed` stands for memory type i, as in VkMemoryRequirements::memoryTypeBits.
    if (!(allowed & (1u << i)) || (flags & required) != required) continue;
    // Example: with HOST_CACHED preferred, a type with HOST_VISIBLE|HOST_COHERENT scores 0 and one
    // that adds HOST_CACHED scores 1, so the second is chosen. The strict > keeps the lowest index
    // on ties.
    const int score = std::popcount(flags & preferred);
    if (score > bestScore) {
      best = static_cast<int>(i);
      bestScore = score;
    }
  }
  return best;
}

VkMemoryPropertyFlags VulkanDevice::memoryFlags(int type) const {
  // -1, what a failed memoryType returns, gives no flags rather than an index out of range.
  return type < 0 ? 0 : memory_.memoryTypes[static_cast<std::uint32_t>(type)].propertyFlags;
}

}  // namespace visage
