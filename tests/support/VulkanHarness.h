#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "toolkit/VulkanDevice.h"
#include "toolkit/VulkanFunctions.h"

// Header only: it needs the toolkit, which the support library does not link.
//
// The calls of a Vulkan renderer, watched through GpuOptions::adjustFunctions: the calls that can
// fail are counted and one of them is made to fail or held (as by a hung driver), and the Khronos
// validation layer runs where it is installed, its errors collected. The functions put in place
// are plain function pointers over one shared state, so one harness and one renderer at a time
// (the renderer may move between threads, as the shader quad's does).
namespace kvtest {

class VulkanHarness {
 public:
  struct Plan {
    // The call that fails, counted from 1 over the calls that return a VkResult; 0: none.
    std::uint64_t failAt = 0;
    VkResult failure = VK_ERROR_OUT_OF_HOST_MEMORY;
    // vkGetFenceStatus first waits for its fence, so that the device is never seen behind and every
    // life with the same steps makes the same calls.
    bool settleFences = false;
    // Where the layer is installed.
    bool validate = true;
    // The first call of the function of this name (a fallible one) waits, as in a hung driver,
    // until release().
    std::string holdIn = {};
  };

  explicit VulkanHarness(Plan plan) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.plan = plan;
    s.calls = 0;
    s.failed.clear();
    s.errors.clear();
    s.devicesLeft = 0;
    s.instancesLeft = 0;
    s.held = false;
    s.released = false;
    s.heldReturned = false;
  }
  // Lets a held call go on: a thread in the driver must not outlive the test.
  ~VulkanHarness() {
    release();
    std::lock_guard lock(state().mutex);
    state().plan = Plan{};
  }
  VulkanHarness(const VulkanHarness&) = delete;
  VulkanHarness& operator=(const VulkanHarness&) = delete;

  visage::GpuOptions options() const {
    visage::GpuOptions options;
    options.choice = visage::RendererChoice::Gpu;
    options.adjustFunctions = adjust;
    return options;
  }

  std::uint64_t fallibleCalls() const { return state().calls.load(); }
  // The call made to fail ("vkWaitForFences"), empty while none has been.
  std::string failedCall() const {
    std::lock_guard lock(state().mutex);
    return state().failed;
  }
  std::vector<std::string> validationErrors() const {
    std::lock_guard lock(state().mutex);
    return state().errors;
  }
  // Whether the layer ran for the last instance made.
  bool validated() const { return state().validating.load(); }
  // Devices made and not destroyed.
  int devicesLeft() const { return state().devicesLeft.load(); }
  // Instances made and not destroyed.
  int instancesLeft() const { return state().instancesLeft.load(); }

  // Whether the call named by Plan::holdIn is being held, waiting for it at most `limit`.
  bool holding(std::chrono::milliseconds limit) const {
    State& s = state();
    std::unique_lock lock(s.mutex);
    return s.changed.wait_for(lock, limit, [&] { return s.held && !s.released; });
  }
  // Whether the held call has come back from the driver.
  bool heldCallReturned() const { return state().heldReturned.load(); }
  // Lets the held call (and any later one) go on to the driver.
  void release() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.released = true;
    s.changed.notify_all();
  }

  // Puts `ours` in place of the function in `slot`, kept in `real`; not over itself or the hook that
  // counts calls to it, which the later look-ups find in place. True when it was put in. Also for
  // a test's own stand-ins, put in before the harness's adjustment so that its hooks count them.
  template <typename Function>
  static bool standIn(Function& slot, Function& real, Function ours, Function hook = nullptr) {
    if (!slot || slot == ours || slot == hook) return false;
    real = slot;
    slot = ours;
    return true;
  }

 private:
  struct State {
    std::mutex mutex;
    Plan plan;
    std::atomic<std::uint64_t> calls{0};
    std::string failed;
    std::vector<std::string> errors;
    std::atomic<bool> validating{false};
    std::atomic<int> devicesLeft{0};
    std::atomic<int> instancesLeft{0};
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    std::atomic<bool> heldReturned{false};
    PFN_vkGetInstanceProcAddr getInstanceProcAddr = nullptr;
    PFN_vkCreateInstance createInstance = nullptr;
    PFN_vkDestroyInstance destroyInstance = nullptr;
    PFN_vkCreateDevice createDevice = nullptr;
    PFN_vkDestroyDevice destroyDevice = nullptr;
    PFN_vkGetFenceStatus getFenceStatus = nullptr;
    PFN_vkWaitForFences waitForFences = nullptr;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  };
  static State& state() {
    static State s;
    return s;
  }

  // Counts a fallible call; true when it is the one to fail.
  static bool fails(const char* name) {
    State& s = state();
    if (++s.calls != s.plan.failAt) return false;
    std::lock_guard lock(s.mutex);
    s.failed = name;
    return true;
  }

  // Holds the first call of the function named by Plan::holdIn until release(); true for that call.
  static bool holds(const char* name) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    if (s.held || s.plan.holdIn != name) return false;
    s.held = true;
    s.changed.notify_all();
    s.changed.wait(lock, [&] { return s.released; });
    return true;
  }

  // One stand-in per fallible function: counts the call and fails it or passes it on.
  template <auto Member, typename Function>
  struct Hook;
  template <auto Member, typename Result, typename... Args>
  struct Hook<Member, Result (*)(Args...)> {
    static inline Result (*real)(Args...) = nullptr;
    static inline const char* name = "";
    static VKAPI_ATTR Result VKAPI_CALL call(Args... args) {
      if (fails(name)) return state().plan.failure;
      if (!holds(name)) return real(args...);
      const Result result = real(args...);
      state().heldReturned = true;
      return result;
    }
    static void install(visage::VulkanFunctions& vk, const char* functionName) {
      auto& slot = vk.*Member;
      if (!slot || slot == &call) return;
      real = slot;
      name = functionName;
      slot = &call;
    }
  };

  static bool layerInstalled() {
    State& s = state();
    auto enumerate = reinterpret_cast<PFN_vkEnumerateInstanceLayerProperties>(
        s.getInstanceProcAddr(VK_NULL_HANDLE, "vkEnumerateInstanceLayerProperties"));
    std::uint32_t count = 0;
    if (!enumerate || enumerate(&count, nullptr) != VK_SUCCESS) return false;
    std::vector<VkLayerProperties> layers(count);
    if (enumerate(&count, layers.data()) != VK_SUCCESS) return false;
    for (const VkLayerProperties& layer : layers) {
      if (std::string(layer.layerName) == "VK_LAYER_KHRONOS_validation") return true;
    }
    return false;
  }

  static VKAPI_ATTR VkBool32 VKAPI_CALL report(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                               VkDebugUtilsMessageTypeFlagsEXT,
                                               const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
    if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
      std::lock_guard lock(state().mutex);
      state().errors.push_back(data && data->pMessage ? data->pMessage : "(no message)");
    }
    return VK_FALSE;  // the call goes on as it would without the layer
  }

  static VkDebugUtilsMessengerCreateInfoEXT messengerInfo() {
    VkDebugUtilsMessengerCreateInfoEXT info{};
    info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
    info.pfnUserCallback = report;
    return info;
  }

  // The instance with the layer and a messenger for its whole life: chained into the creation for
  // what happens before the messenger exists, and made at once after it.
  static VKAPI_ATTR VkResult VKAPI_CALL createInstance(const VkInstanceCreateInfo* info,
                                                       const VkAllocationCallbacks* allocator, VkInstance* instance) {
    State& s = state();
    s.validating = s.plan.validate && layerInstalled();
    if (!s.validating) return counted(s.createInstance(info, allocator, instance), s.instancesLeft);
    VkInstanceCreateInfo withLayer = *info;
    std::vector<const char*> layers(info->ppEnabledLayerNames, info->ppEnabledLayerNames + info->enabledLayerCount);
    std::vector<const char*> extensions(info->ppEnabledExtensionNames,
                                        info->ppEnabledExtensionNames + info->enabledExtensionCount);
    layers.push_back("VK_LAYER_KHRONOS_validation");
    extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    withLayer.enabledLayerCount = static_cast<std::uint32_t>(layers.size());
    withLayer.ppEnabledLayerNames = layers.data();
    withLayer.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
    withLayer.ppEnabledExtensionNames = extensions.data();
    VkDebugUtilsMessengerCreateInfoEXT messenger = messengerInfo();
    messenger.pNext = withLayer.pNext;
    // The packages' code is checked by spirv-val in their own test; no need to pay for it again in
    // every life.
    const VkValidationFeatureDisableEXT disabled = VK_VALIDATION_FEATURE_DISABLE_SHADERS_EXT;
    VkValidationFeaturesEXT features{};
    features.sType = VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT;
    features.pNext = &messenger;
    features.disabledValidationFeatureCount = 1;
    features.pDisabledValidationFeatures = &disabled;
    withLayer.pNext = &features;
    const VkResult result = counted(s.createInstance(&withLayer, allocator, instance), s.instancesLeft);
    if (result != VK_SUCCESS) return result;
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        s.getInstanceProcAddr(*instance, "vkCreateDebugUtilsMessengerEXT"));
    const VkDebugUtilsMessengerCreateInfoEXT lasting = messengerInfo();
    if (!create || create(*instance, &lasting, nullptr, &s.messenger) != VK_SUCCESS) {
      s.messenger = VK_NULL_HANDLE;
      std::lock_guard lock(s.mutex);
      s.errors.push_back("the harness could not make a debug messenger");
    }
    return result;
  }

  static VKAPI_ATTR void VKAPI_CALL destroyInstance(VkInstance instance, const VkAllocationCallbacks* allocator) {
    State& s = state();
    if (s.messenger) {
      auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
          s.getInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
      if (destroy) destroy(instance, s.messenger, nullptr);
      s.messenger = VK_NULL_HANDLE;
    }
    if (instance) --s.instancesLeft;
    s.destroyInstance(instance, allocator);
  }

  static VkResult counted(VkResult result, std::atomic<int>& left) {
    if (result == VK_SUCCESS) ++left;
    return result;
  }

  static VKAPI_ATTR VkResult VKAPI_CALL createDevice(VkPhysicalDevice physical, const VkDeviceCreateInfo* info,
                                                     const VkAllocationCallbacks* allocator, VkDevice* device) {
    return counted(state().createDevice(physical, info, allocator, device), state().devicesLeft);
  }

  static VKAPI_ATTR void VKAPI_CALL destroyDevice(VkDevice device, const VkAllocationCallbacks* allocator) {
    if (device) --state().devicesLeft;
    state().destroyDevice(device, allocator);
  }

  static VKAPI_ATTR VkResult VKAPI_CALL settledFenceStatus(VkDevice device, VkFence fence) {
    State& s = state();
    s.waitForFences(device, 1, &fence, VK_TRUE, 60'000'000'000);
    return s.getFenceStatus(device, fence);
  }

  // Called after each group of functions is looked up: first the stand-ins of our own, then the
  // counting hooks over every fallible function, those stand-ins included.
  static void adjust(visage::VulkanFunctions& vk) {
    using Functions = visage::VulkanFunctions;
    State& s = state();
    s.getInstanceProcAddr = vk.vkGetInstanceProcAddr;
    standIn(vk.vkCreateInstance, s.createInstance, &createInstance,
            &Hook<&Functions::vkCreateInstance, PFN_vkCreateInstance>::call);
    standIn(vk.vkDestroyInstance, s.destroyInstance, &destroyInstance);
    standIn(vk.vkCreateDevice, s.createDevice, &createDevice, &Hook<&Functions::vkCreateDevice, PFN_vkCreateDevice>::call);
    standIn(vk.vkDestroyDevice, s.destroyDevice, &destroyDevice);
    if (s.plan.settleFences && standIn(vk.vkGetFenceStatus, s.getFenceStatus, &settledFenceStatus,
                                       &Hook<&Functions::vkGetFenceStatus, PFN_vkGetFenceStatus>::call)) {
      s.waitForFences = vk.vkWaitForFences;
    }
#define KV_HARNESS_HOOK(function) install<&visage::VulkanFunctions::function>(vk, #function);
    KV_VULKAN_GLOBAL_FUNCTIONS(KV_HARNESS_HOOK)
    KV_VULKAN_INSTANCE_FUNCTIONS(KV_HARNESS_HOOK)
    KV_VULKAN_DEVICE_FUNCTIONS(KV_HARNESS_HOOK)
#undef KV_HARNESS_HOOK
  }

  // Hooks the functions that return a VkResult; the others cannot fail.
  template <auto Member>
  static void install(visage::VulkanFunctions& vk, const char* name) {
    using Function = std::remove_reference_t<decltype(std::declval<visage::VulkanFunctions&>().*Member)>;
    if constexpr (returnsResult(static_cast<Function>(nullptr))) Hook<Member, Function>::install(vk, name);
  }
  template <typename Result, typename... Args>
  static constexpr bool returnsResult(Result (*)(Args...)) {
    return std::is_same_v<Result, VkResult>;
  }
};

}  // namespace kvtest
