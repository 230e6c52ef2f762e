#pragma once

namespace visage {

// One mouse event as a frame receives it.
struct MouseEvent {
  float x = 0.0f;  // position relative to the receiving frame's top-left corner, logical units
  float y = 0.0f;
  float windowX = 0.0f;  // the same position in the window
  float windowY = 0.0f;
  int button = 0;  // the button pressed or released: 1 left, 2 middle, 3 right; 0 for other events
  bool anyButtonDown = false;  // a button is held (during drags)
  float wheelDeltaX = 0.0f;  // wheel notches; positive y scrolls up (towards the start)
  float wheelDeltaY = 0.0f;
};

}  // namespace visage
