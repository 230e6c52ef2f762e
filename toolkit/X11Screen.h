#pragma once

#include <chrono>
#include <vector>

#include "toolkit/Rect.h"

// Xlib's own type, declared here so that users need not include Xlib.
struct _XDisplay;

namespace visage {

// What the screen offers a window that is about to open or has just opened: where it may lie and
// what the window manager puts around it. The window (X11Window) asks these on its own display
// connection, on the interface thread.

// The area a new window should keep to, in physical pixels of the root window: the window
// manager's work area (_NET_WORKAREA of the current desktop, read only while a window manager
// runs; the whole screen otherwise) within the monitor that holds the pointer, where the person
// is looking.
IntRect screenWorkArea(::_XDisplay* display);
// The same within the monitor that holds the point (x, y) of the root window (the primary or the
// first monitor when none does).
IntRect workAreaAt(::_XDisplay* display, int x, int y);

// A 32-bit property of `window` as its values (Xlib hands them over as longs); empty when it is
// missing, of another type or unreadable (a window that has gone, say). `type` is an Atom.
std::vector<long> windowCardinals(::_XDisplay* display, unsigned long window, const char* name, unsigned long type);

// Asks the window manager to set _NET_FRAME_EXTENTS on `window` before it is mapped, and sends
// the request at once.
void requestFrameExtents(::_XDisplay* display, unsigned long window);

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

// The frame that the running window manager has put around the mapped top-level `window`, as it
// says (_NET_FRAME_EXTENTS). Fills `extents` only when the answer is Known.
FrameEstimate shownFrameExtents(::_XDisplay* display, unsigned long window, FrameExtents& extents);

}  // namespace visage
