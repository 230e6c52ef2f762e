#pragma once

#include "toolkit/ApplicationWindow.h"

namespace kvinstaller {

// The side, in logical pixels, of the square window as it opens: the largest whole side that fits
// `room` (what ApplicationWindow::availableSize reports), at most `preferred` and never below
// `minimum`, which it takes even where that does not fit. Without a room (no display): `preferred`.
float openingSide(visage::LogicalSize room, float preferred, float minimum);

}  // namespace kvinstaller
