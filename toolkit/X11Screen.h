#pragma once

#include <chrono>

#include "toolkit/Rect.h"

// Xlib's own type, declared here so that users need not include Xlib.
struct _XDisplay;

namespace visage {

// What the screen offers a window that is about to open: where it may lie and what the window
// manager will put around it. The window (X11Window) asks these on its own display connection,
// on the interface thread.

// The area a new window should keep to, in physical pixels of the root window: the window
// manager's work area (_NET_WORKAREA of the current desktop; the whole screen without one) within
// the monitor that holds the pointer, which is where window managers open new windows.
IntRect screenWorkArea(::_XDisplay* display);

// The frame around a top-level window, in physical pixels.
struct FrameExtents {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
  bool operator==(const FrameExtents&) const = default;
};

enum class FrameEstimate {
  NoWindowManager,  // nothing will be drawn around the window
  Known,            // the window manager said what it will draw
  Unknown,          // a window manager runs but did not say
};

// Asks the running window manager what frame it will give a new window, before any is shown
// (_NET_REQUEST_FRAME_EXTENTS, answered on a short-lived window of our own), waiting at most
// `limit` for the answer. Fills `extents` only when the answer is Known.
FrameEstimate estimateFrameExtents(::_XDisplay* display, std::chrono::milliseconds limit, FrameExtents& extents);

}  // namespace visage
