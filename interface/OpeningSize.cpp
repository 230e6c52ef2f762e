/*
 * Clamps the square window's opening side to the room's shorter edge, between minimum and
 * preferred.
 */
#include "interface/OpeningSize.h"

#include <algorithm>

namespace kvinstaller {

float openingSide(visage::LogicalSize room, float preferred, float minimum) {
  // Written negated so that a NaN size also falls back to preferred.
  if (!(room.width > 0.0f) || !(room.height > 0.0f))
    return preferred;
  const float fits = visage::wholeLogicalPixels(std::min(room.width, room.height));
  return std::max(minimum, std::min(preferred, fits));
}

}  // namespace kvinstaller
