#pragma once

#include <cstdint>
#include <span>

#include "interface/Dot.h"
#include "toolkit/PixelTarget.h"

namespace kvinstaller {

// Channels 0 … 1 with red, green and blue already multiplied by alpha.
struct PremultipliedColor {
  float red = 0.0f;
  float green = 0.0f;
  float blue = 0.0f;
  float alpha = 0.0f;
};

// Adds anti-aliased discs straight into pixels, far cheaper than one path fill per disc.
// Coverage falls from 1 inside to 0 over about one physical pixel at the edge, and each disc adds
// its area (in physical pixels) times the colour, saturating per channel. Small discs are
// normalised to exactly that area, so a disc smaller than a pixel spreads over the pixels it
// touches and moves without flicker. Only the target's clip rectangle is written.
class DiscSplatter {
 public:
  // Keeps a copy of the record; its pixels must stay valid while the splatter is used.
  explicit DiscSplatter(const visage::PixelTarget& target);

  // Adds each dot as a disc centred on (x, y) with diameter size × diameterScale, all in logical
  // units. Dots with a non-finite centre or a diameter that is not positive are skipped.
  void splat(std::span<const Dot> dots, float diameterScale, const PremultipliedColor& color);

 private:
  struct Ink;
  void splatDisc(float centreX, float centreY, float radius, const Ink& ink);

  visage::PixelTarget target;
};

}  // namespace kvinstaller
