#pragma once

// Header only, for the tests that talk to the X server themselves.
#include <X11/Xlib.h>

namespace kvtest {

// A connection of the test's own to the display that $DISPLAY names, closed when it goes; null
// when there is none.
struct XConnection {
  XConnection() : display(XOpenDisplay(nullptr)) {}
  ~XConnection() {
    if (display)
      XCloseDisplay(display);
  }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  Display* display;
};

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
