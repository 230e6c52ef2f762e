#pragma once

#include <cstdint>
#include <vector>

#include "toolkit/Rect.h"
#include "toolkit/SizedFace.h"

namespace visage {

// The glyphs of one text, each placed at its fractional pen position by choosing the image made
// for the nearest quarter pixel, then added into one 8-bit coverage mask, so that a whole text
// costs a single composite. The placed images belong to the face, which must outlive the run's
// use. Interface thread only.
class GlyphRun {
 public:
  void clear() { placed_.clear(); }
  // A character with its pen at physical x `penX` on the line whose baseline is the row `baseline`.
  void add(SizedFace& face, char32_t c, double penX, int baseline);
  // Adds the coverage of every placed glyph that falls inside `clip` into `mask` (rows of `stride`
  // bytes, cleared first) and returns the area that the mask covers; empty when nothing shows.
  IntRect compose(const IntRect& clip, std::vector<std::uint8_t>& mask, int& stride) const;

 private:
  struct Placed {
    const GlyphImage* image;
    int x;  // the image's top-left corner in physical pixels
    int y;
  };
  std::vector<Placed> placed_;
};

}  // namespace visage
