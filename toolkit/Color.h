#pragma once

#include <cstdint>

namespace visage {

// A channel from 0 to 1 as the nearest of an 8-bit channel's 256 levels, clamped. Every
// conversion of a colour to pixels goes through this, so that a colour comes out as asked.
std::uint32_t nearestLevel(float channel);

// A colour as four float channels from 0 to 1 (not premultiplied) and an intensity that multiplies
// the colour channels when drawn; 1 for every ordinary colour.
struct Color {
  float alpha = 0.0f;
  float red = 0.0f;
  float green = 0.0f;
  float blue = 0.0f;
  float intensity = 1.0f;

  Color() = default;
  // Implicit, so that a 0xAARRGGBB value serves wherever a colour is asked for.
  Color(std::uint32_t argb);
  Color(float alpha, float red, float green, float blue, float intensity = 1.0f);

  // The colour as 0xAARRGGBB with the intensity applied, each channel rounded and clamped.
  std::uint32_t toArgb() const;
  bool operator==(const Color&) const = default;
};

}  // namespace visage
