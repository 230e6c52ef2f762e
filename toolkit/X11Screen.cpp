#include "toolkit/X11Screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>

#include <memory>
#include <vector>

namespace visage {
namespace {

struct XFreeDeleter {
  void operator()(void* data) const { XFree(data); }
};

struct MonitorsDeleter {
  void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};

// A 32-bit property of `window` as its values (Xlib hands them over as longs); empty when it is
// missing, of another type or unreadable (a window that has gone, say).
std::vector<long> cardinals(Display* display, Window window, const char* name, Atom type) {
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

// The monitor under the pointer, else the primary one, else the first; the whole screen where the
// server lists no monitors.
IntRect monitorBounds(Display* display, Window root, const IntRect& screen) {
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

  Window rootReturn = 0;
  Window child = 0;
  int pointerX = 0;
  int pointerY = 0;
  int windowX = 0;
  int windowY = 0;
  unsigned mask = 0;
  const bool pointerHere =
      XQueryPointer(display, root, &rootReturn, &child, &pointerX, &pointerY, &windowX, &windowY, &mask);
  const XRRMonitorInfo* chosen = &monitors.get()[0];
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& monitor = monitors.get()[i];
    const bool underPointer = pointerHere && pointerX >= monitor.x && pointerX < monitor.x + monitor.width &&
                              pointerY >= monitor.y && pointerY < monitor.y + monitor.height;
    if (underPointer) {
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

// The window manager's check window, when one that follows the desktop conventions runs: the root
// names it, and it names itself (a window manager that has gone leaves a name without the window).
Window windowManagerCheck(Display* display, Window root) {
  const std::vector<long> named = cardinals(display, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  if (named.size() != 1 || named[0] == 0)
    return 0;
  const Window check = static_cast<Window>(named[0]);
  const std::vector<long> self = cardinals(display, check, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  return self.size() == 1 && static_cast<Window>(self[0]) == check ? check : 0;
}

bool supports(Display* display, Window root, const char* name) {
  const long wanted = static_cast<long>(XInternAtom(display, name, False));
  for (long atom : cardinals(display, root, "_NET_SUPPORTED", XA_ATOM)) {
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

}  // namespace

IntRect screenWorkArea(Display* display) {
  const Window root = DefaultRootWindow(display);
  const IntRect screen = rootBounds(display, root);
  IntRect work = screen;
  const std::vector<long> areas = cardinals(display, root, "_NET_WORKAREA", XA_CARDINAL);
  const std::vector<long> current = cardinals(display, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL);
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
  // With several monitors the work area spans them all; a window opens on one of them.
  const IntRect monitor = monitorBounds(display, root, screen);
  const IntRect onMonitor = work.intersection(monitor);
  return onMonitor.isEmpty() ? monitor : onMonitor;
}

FrameEstimate estimateFrameExtents(Display* display, std::chrono::milliseconds limit, FrameExtents& extents) {
  const Window root = DefaultRootWindow(display);
  if (!windowManagerCheck(display, root))
    return FrameEstimate::NoWindowManager;
  if (!supports(display, root, "_NET_REQUEST_FRAME_EXTENTS"))
    return FrameEstimate::Unknown;

  const ProbeWindow probe(display, root);
  const Atom extentsAtom = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = probe.id();
  request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
  request.xclient.format = 32;
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
  XFlush(display);
  waitForProperty(display, probe.id(), extentsAtom, limit);

  // Read even after a wait that saw no event: an answer may have come in some other way.
  const std::vector<long> values = cardinals(display, probe.id(), "_NET_FRAME_EXTENTS", XA_CARDINAL);
  if (values.size() != 4)
    return FrameEstimate::Unknown;
  for (long value : values) {
    if (value < 0 || value > 10000)
      return FrameEstimate::Unknown;
  }
  extents = {static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
             static_cast<int>(values[3])};
  return FrameEstimate::Known;
}

}  // namespace visage
