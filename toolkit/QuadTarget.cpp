/*
 * Sizes a slot's target to the visible area: fits checks a size against the device's limits before
 * anything is made, and fit rebuilds the image, its framebuffer and the read-back buffer only when
 * the size changes.
 */
#include "toolkit/QuadTarget.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "toolkit/QuadPipeline.h"

namespace visage {

bool QuadTarget::fits(const VulkanDevice& device, int width, int height) {
  const VkPhysicalDeviceLimits& limits = device.properties().limits;
  const auto within = [](int size, std::initializer_list<std::uint32_t> maxima) {
    return std::all_of(maxima.begin(), maxima.end(),
                       [size](std::uint32_t most) { return static_cast<std::uint32_t>(size) <= most; });
  };
  return within(width, {limits.maxImageDimension2D, limits.maxFramebufferWidth, limits.maxViewportDimensions[0]}) &&
         within(height, {limits.maxImageDimension2D, limits.maxFramebufferHeight, limits.maxViewportDimensions[1]});
}

bool QuadTarget::fit(VulkanCalls& calls, VkRenderPass renderPass, int newWidth, int newHeight) {
  if (image.image && width == newWidth && height == newHeight) return true;
  // The old objects go first and width and height drop to zero, so after a failure below the next
  // call with a nonzero size starts over.
  reset();
  if (!calls.makeImage(image, kQuadTargetFormat, newWidth, newHeight,
                       VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT)) {
    return false;
  }
  const VkImageView view = image.view.get();
  VkFramebufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
  info.renderPass = renderPass;
  info.attachmentCount = 1;
  info.pAttachments = &view;
  info.width = static_cast<std::uint32_t>(newWidth);
  info.height = static_cast<std::uint32_t>(newHeight);
  info.layers = 1;
  if (!calls.make(framebuffer, calls.vk().vkCreateFramebuffer, info, "creating a framebuffer")) return false;
  // Read by the processor: cached memory reads many times faster where the device offers it.
  if (!calls.makeBuffer(readback,
                        VkDeviceSize{4} * static_cast<VkDeviceSize>(newWidth) * static_cast<VkDeviceSize>(newHeight),
                        VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                        VK_MEMORY_PROPERTY_HOST_CACHED_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)) {
    return false;
  }
  width = newWidth;
  height = newHeight;
  return true;
}

void QuadTarget::reset() {
  framebuffer.reset();
  image.reset();
  readback.reset();
  width = height = 0;
}

}  // namespace visage
