/*
 * Converts colours between packed 0xAARRGGBB values and float channels; every conversion to 8 bits
 * goes through nearestLevel.
 */
#include "toolkit/Color.h"

#include <algorithm>
#include <cmath>

namespace visage {
namespace {

float channel(std::uint32_t argb, int shift) {
  // Takes the byte at `shift` and scales it to between 0 and 1: 0x80 gives about 0.502.
  return static_cast<float>((argb >> shift) & 0xFFu) / 255.0f;
}

}  // namespace

std::uint32_t nearestLevel(float channel) {
  if (!(channel > 0.0f))
    return 0;  // NaN too
  // Values above 1 give 255. lround rounds halves away from zero, so 0.5 gives 128.
  return static_cast<std::uint32_t>(std::lround(std::min(channel, 1.0f) * 255.0f));
}

Color::Color(std::uint32_t argb)
    : alpha(channel(argb, 24)), red(channel(argb, 16)), green(channel(argb, 8)), blue(channel(argb, 0)) {}

Color::Color(float alpha, float red, float green, float blue, float intensity)
    : alpha(alpha), red(red), green(green), blue(blue), intensity(intensity) {}

std::uint32_t Color::toArgb() const {
  // The intensity scales only the colour channels, before rounding: red 0.5 at intensity 2 gives
  // 255.
  return nearestLevel(alpha) << 24 | nearestLevel(red * intensity) << 16 | nearestLevel(green * intensity) << 8 |
         nearestLevel(blue * intensity);
}

}  // namespace visage
