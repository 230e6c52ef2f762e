/*
 * Lists every Vulkan entry point the toolkit uses as X-macros in three groups, one per way
 * VulkanDevice looks them up, and expands them into VulkanFunctions with one pointer member per
 * name. VK_NO_PROTOTYPES makes vulkan.h declare only the PFN_ types, so nothing here refers to
 * loader symbols at link time. To add a call, add its name to the right group: it then becomes a
 * member and is looked up, and a lookup that finds nothing makes start fail.
 */
#pragma once

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

namespace visage {

// Every Vulkan entry point the toolkit calls, looked up at run time: the program does not link
// the loader, so it starts where there is none.
#define KV_VULKAN_GLOBAL_FUNCTIONS(X) X(vkCreateInstance)

// Looked up through vkGetInstanceProcAddr with the created instance; vkGetDeviceProcAddr is here
// because the device group is looked up through it.
#define KV_VULKAN_INSTANCE_FUNCTIONS(X)    \
  X(vkDestroyInstance)                     \
  X(vkEnumeratePhysicalDevices)            \
  X(vkGetPhysicalDeviceProperties)         \
  X(vkGetPhysicalDeviceQueueFamilyProperties) \
  X(vkGetPhysicalDeviceMemoryProperties)   \
  X(vkCreateDevice)                        \
  X(vkGetDeviceProcAddr)

// Looked up through vkGetDeviceProcAddr with the one logical device.
#define KV_VULKAN_DEVICE_FUNCTIONS(X) \
  X(vkDestroyDevice)                  \
  X(vkGetDeviceQueue)                 \
  X(vkQueueSubmit)                    \
  X(vkCreateCommandPool)              \
  X(vkDestroyCommandPool)             \
  X(vkAllocateCommandBuffers)         \
  X(vkResetCommandBuffer)             \
  X(vkBeginCommandBuffer)             \
  X(vkEndCommandBuffer)               \
  X(vkCreateFence)                    \
  X(vkDestroyFence)                   \
  X(vkGetFenceStatus)                 \
  X(vkResetFences)                    \
  X(vkWaitForFences)                  \
  X(vkCreateBuffer)                   \
  X(vkDestroyBuffer)                  \
  X(vkGetBufferMemoryRequirements)    \
  X(vkBindBufferMemory)               \
  X(vkCreateImage)                    \
  X(vkDestroyImage)                   \
  X(vkGetImageMemoryRequirements)     \
  X(vkBindImageMemory)                \
  X(vkCreateImageView)                \
  X(vkDestroyImageView)               \
  X(vkAllocateMemory)                 \
  X(vkFreeMemory)                     \
  X(vkMapMemory)                      \
  X(vkInvalidateMappedMemoryRanges)   \
  X(vkCreateSampler)                  \
  X(vkDestroySampler)                 \
  X(vkCreateRenderPass)               \
  X(vkDestroyRenderPass)              \
  X(vkCreateFramebuffer)              \
  X(vkDestroyFramebuffer)             \
  X(vkCreateShaderModule)             \
  X(vkDestroyShaderModule)            \
  X(vkCreateDescriptorSetLayout)      \
  X(vkDestroyDescriptorSetLayout)     \
  X(vkCreatePipelineLayout)           \
  X(vkDestroyPipelineLayout)          \
  X(vkCreateGraphicsPipelines)        \
  X(vkDestroyPipeline)                \
  X(vkCreateDescriptorPool)           \
  X(vkDestroyDescriptorPool)          \
  X(vkAllocateDescriptorSets)         \
  X(vkUpdateDescriptorSets)           \
  X(vkCmdBeginRenderPass)             \
  X(vkCmdEndRenderPass)               \
  X(vkCmdBindPipeline)                \
  X(vkCmdBindDescriptorSets)          \
  X(vkCmdBindVertexBuffers)           \
  X(vkCmdSetViewport)                 \
  X(vkCmdSetScissor)                  \
  X(vkCmdDraw)                        \
  X(vkCmdPipelineBarrier)             \
  X(vkCmdCopyImageToBuffer)           \
  X(vkCmdCopyBufferToImage)

struct VulkanFunctions {
  // In no group: it is the one function taken from the library with dlsym, and every other entry
  // point is asked of it.
  PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
// Each X(name) becomes a member "PFN_name name = nullptr;", so a member that was never looked up
// is null.
#define KV_VULKAN_MEMBER(name) PFN_##name name = nullptr;
  KV_VULKAN_GLOBAL_FUNCTIONS(KV_VULKAN_MEMBER)
  KV_VULKAN_INSTANCE_FUNCTIONS(KV_VULKAN_MEMBER)
  KV_VULKAN_DEVICE_FUNCTIONS(KV_VULKAN_MEMBER)
#undef KV_VULKAN_MEMBER
};

}  // namespace visage
