#pragma once

namespace kvinstaller {

// One projected particle in the page's logical units: its centre and the diameter of its core.
struct Dot {
  float x = 0.0f;
  float y = 0.0f;
  float size = 0.0f;
};

}  // namespace kvinstaller
