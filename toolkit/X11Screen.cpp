#include "toolkit/X11Screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>

#include <memory>
#include <optional>
#include <vector>

namespace visage {
namespace {

struct XFreeDeleter {
  void operator()(void* data) const { XFree(data); }
};

struct MonitorsDeleter {
  void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};

struct ScreenPoint {
  int x = 0;
  int y = 0;
};

IntRect rootBounds(Display* display, Window root) {
  Window ignored = 0;
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  unsigned border = 0;
  unsigned depth = 0;
  // Asked of the server, not taken from the connection's start: the screen may have been resized since.
  if (!XGetGeometry(display, root, &ignored, &x, &y, &width, &height, &border, &depth))
    return {0, 0, DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display))};
  return {0, 0, static_cast<int>(width), static_cast<int>(height)};
}

// The monitor that holds `point`, else the primary one, else the first; the whole screen where the
// server lists no monitors (or no RandR 1.5, which lists them).
IntRect monitorBounds(Display* display, Window root, const IntRect& screen, const std::optional<ScreenPoint>& point) {
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  if (!XRRQueryExtension(display, &eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor) ||
      major * 100 + minor < 105)
    return screen;
  int count = 0;
  const std::unique_ptr<XRRMonitorInfo, MonitorsDeleter> monitors(XRRGetMonitors(display, root, True, &count));
  if (!monitors || count <= 0)
    return screen;

  const XRRMonitorInfo* chosen = &monitors.get()[0];
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& monitor = monitors.get()[i];
    const bool holdsPoint = point && point->x >= monitor.x && point->x < monitor.x + monitor.width &&
                            point->y >= monitor.y && point->y < monitor.y + monitor.height;
    if (holdsPoint) {
      chosen = &monitor;
      break;
    }
    if (monitor.primary && !chosen->primary)
      chosen = &monitor;
  }
  const IntRect bounds =
      IntRect{chosen->x, chosen->y, chosen->x + chosen->width, chosen->y + chosen->height}.intersection(screen);
  return bounds.isEmpty() ? screen : bounds;
}

std::optional<ScreenPoint> pointerPosition(Display* display, Window root) {
  Window rootReturn = 0;
  Window child = 0;
  ScreenPoint pointer;
  int windowX = 0;
  int windowY = 0;
  unsigned mask = 0;
  if (!XQueryPointer(display, root, &rootReturn, &child, &pointer.x, &pointer.y, &windowX, &windowY, &mask))
    return std::nullopt;
  return pointer;
}

// The window manager's check window, when one that follows the desktop conventions runs: the root
// names it, and it names itself (a window manager that has gone leaves a name without the window).
Window windowManagerCheck(Display* display, Window root) {
  const std::vector<long> named = windowCardinals(display, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  if (named.size() != 1 || named[0] == 0)
    return 0;
  const Window check = static_cast<Window>(named[0]);
  const std::vector<long> self = windowCardinals(display, check, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  return self.size() == 1 && static_cast<Window>(self[0]) == check ? check : 0;
}

bool supports(Display* display, Window root, const char* name) {
  const long wanted = static_cast<long>(XInternAtom(display, name, False));
  for (long atom : windowCardinals(display, root, "_NET_SUPPORTED", XA_ATOM)) {
    if (atom == wanted)
      return true;
  }
  return false;
}

// An unmapped window that lives only to be asked about.
class ProbeWindow {
 public:
  ProbeWindow(Display* display, Window root) : display_(display) {
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(display, root, 0, 0, 1, 1, 0, CopyFromParent, InputOutput, CopyFromParent, CWEventMask,
                            &attributes);
  }
  ~ProbeWindow() {
    if (window_)
      XDestroyWindow(display_, window_);
  }
  ProbeWindow(const ProbeWindow&) = delete;
  ProbeWindow& operator=(const ProbeWindow&) = delete;

  Window id() const { return window_; }

 private:
  Display* display_;
  Window window_ = 0;
};

// Waits for `property` to be set on `window`; false when `limit` passes first. Other events stay queued.
bool waitForProperty(Display* display, Window window, Atom property, std::chrono::milliseconds limit) {
  using SteadyClock = std::chrono::steady_clock;
  const auto deadline = SteadyClock::now() + limit;
  XEvent event;
  for (;;) {
    // Also reads what the server has sent and flushes what we asked.
    while (XCheckTypedWindowEvent(display, window, PropertyNotify, &event)) {
      if (event.xproperty.atom == property && event.xproperty.state == PropertyNewValue)
        return true;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0)
      return false;
    pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
    poll(&descriptor, 1, static_cast<int>(left.count()));
  }
}

// _NET_FRAME_EXTENTS of `window`, when it holds four sane values.
bool readFrameExtents(Display* display, Window window, FrameExtents& extents) {
  const std::vector<long> values = windowCardinals(display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  if (values.size() != 4)
    return false;
  for (long value : values) {
    if (value < 0 || value > 10000)
      return false;
  }
  extents = {static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
             static_cast<int>(values[3])};
  return true;
}

IntRect workArea(Display* display, const std::optional<ScreenPoint>& point) {
  const Window root = DefaultRootWindow(display);
  const IntRect screen = rootBounds(display, root);
  IntRect work = screen;
  // A window manager that has exited leaves its work area on the root, struts and all.
  if (windowManagerCheck(display, root)) {
    const std::vector<long> areas = windowCardinals(display, root, "_NET_WORKAREA", XA_CARDINAL);
    const std::vector<long> current = windowCardinals(display, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL);
    std::size_t desktop = current.size() == 1 && current[0] >= 0 ? static_cast<std::size_t>(current[0]) : 0;
    if (areas.size() < 4 * (desktop + 1))
      desktop = 0;  // one area for every desktop is what most window managers publish
    if (areas.size() >= 4 * (desktop + 1)) {
      const long* area = areas.data() + 4 * desktop;
      const IntRect published{static_cast<int>(area[0]), static_cast<int>(area[1]),
                              static_cast<int>(area[0] + area[2]), static_cast<int>(area[1] + area[3])};
      if (!published.intersection(screen).isEmpty())
        work = published.intersection(screen);
    }
  }
  // With several monitors the work area spans them all; a window lies on one of them.
  const IntRect monitor = monitorBounds(display, root, screen, point);
  const IntRect onMonitor = work.intersection(monitor);
  return onMonitor.isEmpty() ? monitor : onMonitor;
}

}  // namespace

std::vector<long> windowCardinals(Display* display, unsigned long window, const char* name, unsigned long type) {
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  const int status = XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False, type,
                                        &actualType, &format, &count, &after, &raw);
  const std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
  if (status != Success || !data || actualType != type || format != 32)
    return {};
  const long* values = reinterpret_cast<const long*>(data.get());
  return std::vector<long>(values, values + count);
}

void requestFrameExtents(Display* display, unsigned long window) {
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = window;
  request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
  request.xclient.format = 32;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &request);
  XFlush(display);
}

IntRect screenWorkArea(Display* display) {
  return workArea(display, pointerPosition(display, DefaultRootWindow(display)));
}

IntRect workAreaAt(Display* display, int x, int y) {
  return workArea(display, ScreenPoint{x, y});
}

FrameEstimate estimateFrameExtents(Display* display, std::chrono::milliseconds limit, FrameExtents& extents) {
  const Window root = DefaultRootWindow(display);
  if (!windowManagerCheck(display, root))
    return FrameEstimate::NoWindowManager;
  if (!supports(display, root, "_NET_REQUEST_FRAME_EXTENTS"))
    return FrameEstimate::Unknown;

  const ProbeWindow probe(display, root);
  requestFrameExtents(display, probe.id());
  waitForProperty(display, probe.id(), XInternAtom(display, "_NET_FRAME_EXTENTS", False), limit);
  // Read even after a wait that saw no event: an answer may have come in some other way.
  return readFrameExtents(display, probe.id(), extents) ? FrameEstimate::Known : FrameEstimate::Unknown;
}

FrameEstimate shownFrameExtents(Display* display, unsigned long window, FrameExtents& extents) {
  if (!windowManagerCheck(display, DefaultRootWindow(display)))
    return FrameEstimate::NoWindowManager;
  return readFrameExtents(display, window, extents) ? FrameEstimate::Known : FrameEstimate::Unknown;
}

}  // namespace visage
