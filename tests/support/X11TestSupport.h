#pragma once

// Header only: the support library does not link X11; the tests that include this do.
#include <X11/Xlib.h>

namespace kvtest {

// Asks `window` to close the way a window manager does (WM_PROTOCOLS / WM_DELETE_WINDOW).
inline void sendDeleteWindow(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

}  // namespace kvtest
