#pragma once

#include <cstdint>
#include <vector>

#include "toolkit/PixelTarget.h"

namespace kvtest {

// A premultiplied ARGB32 image in memory for effects that write pixels, with helpers to read back
// one channel (0 blue, 1 green, 2 red, 3 alpha).
struct PixelImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  PixelImage(int width, int height, std::uint32_t fill = 0)
      : width(width), height(height), pixels(static_cast<std::size_t>(width) * height, fill) {}

  // The whole image as the target, with the logical origin at (originX, originY).
  visage::PixelTarget target(float scale = 1.0f, float originX = 0.0f, float originY = 0.0f) {
    visage::PixelTarget result;
    result.data = pixels.data();
    result.stride = width;
    result.originX = originX;
    result.originY = originY;
    result.clipX0 = 0;
    result.clipY0 = 0;
    result.clipX1 = width;
    result.clipY1 = height;
    result.scale = scale;
    return result;
  }

  std::uint32_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }

  static int channel(std::uint32_t pixel, int index) {
    return static_cast<int>((pixel >> (8 * index)) & 0xFFu);
  }

  // Sum of one channel over the image, in 0 … 255 units.
  double total(int index) const {
    double sum = 0.0;
    for (std::uint32_t pixel : pixels)
      sum += channel(pixel, index);
    return sum;
  }
};

}  // namespace kvtest
