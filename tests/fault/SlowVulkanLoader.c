/* A Vulkan loader put in front of the real one (found as libvulkan.so.1 through LD_LIBRARY_PATH)
 * that makes a driver slow on purpose: KV_TEST_VULKAN_HOLD=<function>:<milliseconds> holds the
 * first call of that function for that long before passing it on, as a busy machine or a hung
 * driver does; <function>:exit holds it until the process begins to exit, so that the call runs
 * on in the driver while the exit handlers do. Everything else goes straight to the real loader.
 * Plain C without the sanitizers, like the kill shim, so that it loads into any build of the
 * program. */
#define VK_NO_PROTOTYPES
#include <dlfcn.h>
#include <errno.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <vulkan/vulkan.h>

#define EXPORT __attribute__((visibility("default")))

static void* realLoader(void) {
  static void* library = NULL;
  if (!library) library = dlopen(KV_REAL_VULKAN_LOADER, RTLD_NOW | RTLD_LOCAL);
  return library;
}

static PFN_vkGetInstanceProcAddr realGetInstanceProcAddr(void) {
  static PFN_vkGetInstanceProcAddr function = NULL;
  if (!function && realLoader()) function = (PFN_vkGetInstanceProcAddr)dlsym(realLoader(), "vkGetInstanceProcAddr");
  return function;
}

static atomic_int heldOnce = 0;
static atomic_int exiting = 0;

/* A stop signal's handler may cut a sleep short: it goes on sleeping. */
static void sleepFor(long milliseconds) {
  struct timespec left = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

/* Lets the held call go on, and gives it a moment to get into the driver before the exit does. */
static void noteExit(void) {
  atomic_store(&exiting, 1);
  sleepFor(30);
}

/* Loaded while the program runs, so this handler runs among the first of its exit handlers. */
__attribute__((constructor)) static void watchExit(void) { atexit(noteExit); }

/* Holds the caller when `name` is the function named in KV_TEST_VULKAN_HOLD, the first time only. */
static void holdIfNamed(const char* name) {
  const char* setting = getenv("KV_TEST_VULKAN_HOLD");
  const char* colon = setting ? strchr(setting, ':') : NULL;
  if (!colon || (size_t)(colon - setting) != strlen(name) || strncmp(setting, name, strlen(name)) != 0) return;
  if (atomic_exchange(&heldOnce, 1)) return;
  if (strcmp(colon + 1, "exit") != 0) {
    sleepFor(strtol(colon + 1, NULL, 10));
    return;
  }
  while (!atomic_load(&exiting)) sleepFor(1);
}

static PFN_vkCreateInstance realCreateInstance;
static PFN_vkCreateDevice realCreateDevice;
static PFN_vkGetDeviceProcAddr realGetDeviceProcAddr;
static PFN_vkCreateGraphicsPipelines realCreateGraphicsPipelines;
static PFN_vkQueueSubmit realQueueSubmit;

static VKAPI_ATTR VkResult VKAPI_CALL slowCreateInstance(const VkInstanceCreateInfo* info,
                                                         const VkAllocationCallbacks* allocator, VkInstance* instance) {
  holdIfNamed("vkCreateInstance");
  return realCreateInstance(info, allocator, instance);
}

static VKAPI_ATTR VkResult VKAPI_CALL slowCreateDevice(VkPhysicalDevice physical, const VkDeviceCreateInfo* info,
                                                       const VkAllocationCallbacks* allocator, VkDevice* device) {
  holdIfNamed("vkCreateDevice");
  return realCreateDevice(physical, info, allocator, device);
}

static VKAPI_ATTR VkResult VKAPI_CALL slowCreateGraphicsPipelines(VkDevice device, VkPipelineCache cache, uint32_t count,
                                                                  const VkGraphicsPipelineCreateInfo* infos,
                                                                  const VkAllocationCallbacks* allocator,
                                                                  VkPipeline* pipelines) {
  holdIfNamed("vkCreateGraphicsPipelines");
  return realCreateGraphicsPipelines(device, cache, count, infos, allocator, pipelines);
}

static VKAPI_ATTR VkResult VKAPI_CALL slowQueueSubmit(VkQueue queue, uint32_t count, const VkSubmitInfo* submits,
                                                      VkFence fence) {
  holdIfNamed("vkQueueSubmit");
  return realQueueSubmit(queue, count, submits, fence);
}

/* Puts the slow stand-in in front of `found` where `name` is one of the functions it can hold. */
static PFN_vkVoidFunction standIn(const char* name, PFN_vkVoidFunction found) {
  if (!found) return NULL;
  if (strcmp(name, "vkCreateInstance") == 0) {
    realCreateInstance = (PFN_vkCreateInstance)found;
    return (PFN_vkVoidFunction)slowCreateInstance;
  }
  if (strcmp(name, "vkCreateDevice") == 0) {
    realCreateDevice = (PFN_vkCreateDevice)found;
    return (PFN_vkVoidFunction)slowCreateDevice;
  }
  if (strcmp(name, "vkCreateGraphicsPipelines") == 0) {
    realCreateGraphicsPipelines = (PFN_vkCreateGraphicsPipelines)found;
    return (PFN_vkVoidFunction)slowCreateGraphicsPipelines;
  }
  if (strcmp(name, "vkQueueSubmit") == 0) {
    realQueueSubmit = (PFN_vkQueueSubmit)found;
    return (PFN_vkVoidFunction)slowQueueSubmit;
  }
  return found;
}

static VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL slowGetDeviceProcAddr(VkDevice device, const char* name) {
  return standIn(name, realGetDeviceProcAddr(device, name));
}

EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetInstanceProcAddr(VkInstance instance, const char* name) {
  if (!realGetInstanceProcAddr()) return NULL;
  if (strcmp(name, "vkGetInstanceProcAddr") == 0) return (PFN_vkVoidFunction)vkGetInstanceProcAddr;
  PFN_vkVoidFunction found = realGetInstanceProcAddr()(instance, name);
  if (found && strcmp(name, "vkGetDeviceProcAddr") == 0) {
    realGetDeviceProcAddr = (PFN_vkGetDeviceProcAddr)found;
    return (PFN_vkVoidFunction)slowGetDeviceProcAddr;
  }
  return standIn(name, found);
}
