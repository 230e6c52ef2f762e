#pragma once

#include <cstdint>

namespace visage {

// Direct access to the pixels a frame is drawn into, for effects that compute pixels themselves
// (the header background, the install page's particles). Pixels are premultiplied ARGB32 in
// native byte order, `stride` pixels apart from row to row. The frame's logical (0, 0) lies at
// physical (originX, originY); only [clipX0, clipX1) × [clipY0, clipY1) may be written: the part of
// the frame that is visible inside its ancestors. `scale` is physical pixels per logical unit.
// Valid only inside the draw that handed it out.
struct PixelTarget {
  std::uint32_t* data = nullptr;
  int stride = 0;
  float originX = 0.0f;
  float originY = 0.0f;
  int clipX0 = 0;
  int clipY0 = 0;
  int clipX1 = 0;
  int clipY1 = 0;
  float scale = 1.0f;
};

}  // namespace visage
