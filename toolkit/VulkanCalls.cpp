/*
 * Wraps the Vulkan calls that make buffers, images and barriers on one owned device. Only the
 * first failure is recorded as a message, so a chain of steps can stop at any false result and
 * still report its first cause. use() must come first, since the other calls reach the device and
 * its function table through it.
 */
#include "toolkit/VulkanCalls.h"

#include <utility>

namespace visage {

void VulkanCalls::use(std::unique_ptr<VulkanDevice> device) {
  device_ = std::move(device);
  scope_.vk = &device_->vk();
  scope_.device = device_->device();
}

// Marks the scope as left in place and, when a device is held, calls its abandon().
void VulkanCalls::leaveInPlace() {
  scope_.leftInPlace = true;
  if (device_) device_->abandon();
}

bool VulkanCalls::check(VkResult result, const char* what) {
  if (result == VK_SUCCESS) return true;
  // Later errors are often caused by the first one, so they never overwrite the recorded cause.
  if (failure_.empty())
    failure_ = "The graphics card failed: " + std::string(what) + " (" + vulkanResultText(result) + ")";
  return false;
}

bool VulkanCalls::fail(const std::string& what) {
  if (failure_.empty()) failure_ = "The graphics card failed: " + what;
  return false;
}

bool VulkanCalls::allocate(const VkMemoryRequirements& needs, VkMemoryPropertyFlags required,
                           VkMemoryPropertyFlags preferred, OwnedMemory& memory, VkMemoryPropertyFlags* flags) {
  // memoryType gets the allowed type bits, the flags a type must have and those it should have; a
  // negative result means no type qualifies.
  const int type = device_->memoryType(needs.memoryTypeBits, required, preferred);
  if (type < 0) return fail("no suitable memory");
  VkMemoryAllocateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  info.allocationSize = needs.size;
  info.memoryTypeIndex = static_cast<std::uint32_t>(type);
  if (!make(memory, vk().vkAllocateMemory, info, "allocating memory")) return false;
  // Hands back the chosen type's flags when asked, so the caller can see which preferred flags it
  // actually got.
  if (flags) *flags = device_->memoryFlags(type);
  return true;
}

bool VulkanCalls::makeBuffer(MappedBuffer& buffer, VkDeviceSize size, VkBufferUsageFlags usage,
                             VkMemoryPropertyFlags preferred) {
  // Releases whatever the buffer held before the new one is made.
  buffer.reset();
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (!make(buffer.buffer, vk().vkCreateBuffer, info, "creating a buffer")) return false;
  VkMemoryRequirements needs;
  vk().vkGetBufferMemoryRequirements(handle(), buffer.buffer.get(), &needs);
  VkMemoryPropertyFlags flags = 0;
  // Host visibility is required because the memory is mapped below; `preferred` only biases which
  // type is chosen among those that qualify.
  if (!allocate(needs, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, preferred, buffer.memory, &flags)) return false;
  if (!check(vk().vkBindBufferMemory(handle(), buffer.buffer.get(), buffer.memory.get(), 0), "binding buffer memory"))
    return false;
  void* mapped = nullptr;
  if (!check(vk().vkMapMemory(handle(), buffer.memory.get(), 0, VK_WHOLE_SIZE, 0, &mapped), "mapping memory"))
    return false;
  // mapped, size and coherent are set only after every step has succeeded, and the whole
  // allocation stays mapped.
  buffer.mapped = mapped;
  buffer.size = size;
  // Without host coherence, writes through the mapping must be flushed before the device reads
  // them.
  buffer.coherent = (flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
  return true;
}

bool VulkanCalls::makeImage(DeviceImage& image, VkFormat format, int width, int height, VkImageUsageFlags usage) {
  image.reset();
  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  // Optimal tiling and an undefined initial layout mean the contents start undefined, and the
  // image must be moved to a usable layout, as with imageBarrier, before use.
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (!make(image.image, vk().vkCreateImage, info, "creating an image")) return false;
  VkMemoryRequirements needs;
  vk().vkGetImageMemoryRequirements(handle(), image.image.get(), &needs);
  // No flags are required and device-local memory is only preferred, so the image still gets
  // memory where no local type fits.
  if (!allocate(needs, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, image.memory)) return false;
  if (!check(vk().vkBindImageMemory(handle(), image.image.get(), image.memory.get(), 0), "binding image memory"))
    return false;
  VkImageViewCreateInfo viewInfo{};
  viewInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  viewInfo.image = image.image.get();
  viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
  viewInfo.format = format;
  // One mip level and one layer, matching the image created above.
  viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  return make(image.view, vk().vkCreateImageView, viewInfo, "creating an image view");
}

void VulkanCalls::imageBarrier(VkCommandBuffer commands, VkImage image, VkImageLayout from, VkImageLayout to,
                               VkAccessFlags fromAccess, VkAccessFlags toAccess, VkPipelineStageFlags fromStage,
                               VkPipelineStageFlags toStage) const {
  // Records a layout transition for the whole single-level colour image, with its access masks and
  // stages; queue ownership is left unchanged.
  VkImageMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  barrier.srcAccessMask = fromAccess;
  barrier.dstAccessMask = toAccess;
  barrier.oldLayout = from;
  barrier.newLayout = to;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vk().vkCmdPipelineBarrier(commands, fromStage, toStage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

// Fills only the fields shared by every single-descriptor write; the caller still points it at the
// image or buffer info it writes.
VkWriteDescriptorSet descriptorWrite(VkDescriptorSet set, std::uint32_t binding, VkDescriptorType type) {
  VkWriteDescriptorSet write{};
  write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  write.dstSet = set;
  write.dstBinding = binding;
  write.descriptorCount = 1;
  write.descriptorType = type;
  return write;
}

}  // namespace visage
