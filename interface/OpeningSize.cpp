#include "interface/OpeningSize.h"

#include <algorithm>
#include <cmath>

namespace kvinstaller {

float openingSide(visage::LogicalSize room, float preferred, float minimum) {
  if (!(room.width > 0.0f) || !(room.height > 0.0f))
    return preferred;
  // Whole logical pixels. The room came from whole physical pixels divided by the scale, so a
  // room of exactly 540 may arrive as 539.99997: the small lift keeps that from losing a pixel,
  // and is too small to round the window's physical size past the room.
  const float fits = std::floor(std::min(room.width, room.height) + 0.01f);
  return std::max(minimum, std::min(preferred, fits));
}

}  // namespace kvinstaller
