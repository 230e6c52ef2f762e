/*
 * Places glyph images at pen positions snapped to the nearest subpixel step, then merges their
 * coverage into one 8-bit mask. add() keeps pointers into the face's images, so compose() must run
 * while those images still exist. compose() first unites the bounds of all placed glyphs and clips
 * that union, then adds each glyph's rows into the mask.
 */
#include "toolkit/GlyphRun.h"

#include <cairo.h>

#include <cmath>

namespace visage {

void GlyphRun::add(SizedFace& face, char32_t c, double penX, int baseline) {
  // Splits the pen into a whole pixel and a fraction rounded to a step: with 4 steps, penX 10.9
  // gives whole 10 and lround(3.6) = 4.
  double whole = std::floor(penX);
  if (!std::isfinite(whole) || std::abs(whole) > 1e8)
    return;  // far outside any surface, and past what an int holds
  int step = static_cast<int>(std::lround((penX - whole) * SizedFace::kSubpixelSteps));
  // A fraction that rounds up to a full step belongs to the next pixel, so 10.9 becomes pixel 11
  // at step 0, keeping step in [0, kSubpixelSteps).
  if (step == SizedFace::kSubpixelSteps) {
    whole += 1.0;
    step = 0;
  }
  const GlyphImage& image = face.image(c, step);
  // Glyphs without coverage, such as a space, add nothing to the mask and are not kept.
  if (image.coverage.empty())
    return;
  placed_.push_back({&image, static_cast<int>(whole) + image.left, baseline - image.top});
}

IntRect GlyphRun::compose(const IntRect& clip, std::vector<std::uint8_t>& mask, int& stride) const {
  IntRect area;
  bool any = false;
  for (const Placed& glyph : placed_) {
    const IntRect bounds{glyph.x, glyph.y, glyph.x + glyph.image->width, glyph.y + glyph.image->height};
    // The first glyph seeds the union, so the default IntRect never widens it.
    area = any ? area.united(bounds) : bounds;
    any = true;
  }
  area = area.intersection(clip);
  if (!any || area.isEmpty())
    return {};

  // Rows use cairo's A8 stride for this width, so the mask has the row layout of an A8 image.
  stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, area.width());
  // assign() resets every byte to zero coverage, whatever an earlier call left.
  mask.assign(static_cast<std::size_t>(stride) * area.height(), 0);
  for (const Placed& glyph : placed_) {
    const GlyphImage& image = *glyph.image;
    const IntRect part =
        IntRect{glyph.x, glyph.y, glyph.x + image.width, glyph.y + image.height}.intersection(area);
    if (part.isEmpty())
      continue;
    for (int y = part.y0; y < part.y1; ++y) {
      const std::uint8_t* source =
          image.coverage.data() + static_cast<std::size_t>(y - glyph.y) * image.width + (part.x0 - glyph.x);
      std::uint8_t* target = mask.data() + static_cast<std::size_t>(y - area.y0) * stride + (part.x0 - area.x0);
      // Neighbouring glyphs may overlap: their coverages add up, as in one filled outline.
      for (int x = 0; x < part.width(); ++x) {
        // The sum is taken as unsigned and capped: 200 + 100 gives 300, stored as 255 instead of
        // wrapping to 44.
        const unsigned sum = target[x] + source[x];
        target[x] = static_cast<std::uint8_t>(sum > 255u ? 255u : sum);
      }
    }
  }
  return area;
}

}  // namespace visage
