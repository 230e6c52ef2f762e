#pragma once

#include "toolkit/VulkanCalls.h"

namespace visage {

// The quad renderer's per-size objects of one slot: the image the quad is drawn into, its
// framebuffer, and the buffer it is read back into. Made again whenever the visible part's size
// changes; freed by their owners (which the abandon rule skips). One thread at a time.
struct QuadTarget {
  // Whether the device can draw a target of this size at all: past its limits, making one is not
  // an error it reports but a misuse it may crash on.
  static bool fits(const VulkanDevice& device, int width, int height);

  // Makes the target `width` x `height` unless it is that already; false with the calls' failure.
  bool fit(VulkanCalls& calls, VkRenderPass renderPass, int width, int height);

  int width = 0;
  int height = 0;
  // Freed in the reverse order.
  MappedBuffer readback;
  DeviceImage image;
  OwnedFramebuffer framebuffer;

 private:
  void reset();
};

}  // namespace visage
