#include "support/Desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "support/X11TestSupport.h"

namespace kvtest {
namespace {

using namespace std::chrono_literals;

std::vector<long> rootCardinals(Display* display, const char* name, Atom type) {
  return cardinals(display, DefaultRootWindow(display), name, type);
}

// Polls `done` on a connection of its own; false when a minute passes first (a guard against
// hanging on a loaded machine, not a measure of speed).
bool waitOnDisplay(const std::function<bool(Display*)>& done) {
  const XConnection connection;
  if (!connection.display)
    return false;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  bool reached = false;
  while (!(reached = done(connection.display)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  return reached;
}

}  // namespace

WindowManager::WindowManager() {
  {
    ScopedEnv home("HOME", home_.path().string());
    ScopedEnv config("XDG_CONFIG_HOME", (home_ / "config").string());
    ScopedEnv cache("XDG_CACHE_HOME", (home_ / "cache").string());
    ScopedEnv data("XDG_DATA_HOME", (home_ / "data").string());
    // The shell only quiets it: it becomes openbox, so stopping it stops the window manager.
    process_ = std::make_unique<TestProcess>(
        std::vector<std::string>{"sh", "-c", "exec openbox --sm-disable >/dev/null 2>&1"});
  }
  if (!process_->started()) {
    error_ = "Could not start openbox";
    return;
  }
  // It names its check window before it takes requests, and a request sent before then reaches no
  // one; so ask what frame it would give a window until it answers.
  Window probe = 0;
  int polls = 0;
  running_ = waitOnDisplay([&](Display* display) {
    if (!probe)
      probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    if (!cardinals(display, probe, "_NET_FRAME_EXTENTS", XA_CARDINAL).empty())
      return true;
    if (polls++ % 25 == 0) {
      XEvent request{};
      request.xclient.type = ClientMessage;
      request.xclient.window = probe;
      request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
      request.xclient.format = 32;
      XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                 &request);
    }
    return false;
  });
  if (!running_)
    error_ = "openbox did not take over the screen";
}

WindowManager::~WindowManager() {
  process_->stop();
}

DockPanel::DockPanel(int height) : display_(XOpenDisplay(nullptr)) {
  if (!display_)
    return;
  const int width = DisplayWidth(display_, DefaultScreen(display_));
  const Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, width, height, 0, 0, 0);
  const long dock = static_cast<long>(XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DOCK", False));
  XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&dock), 1);
  // left, right, top, bottom, then the start and end of each along its edge
  const long strut[12] = {0, 0, height, 0, 0, 0, 0, 0, 0, width - 1, 0, 0};
  XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 12);
  XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_STRUT", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 4);
  XMapWindow(display_, window);
  XFlush(display_);
  shown_ = waitOnDisplay([height](Display* display) {
    const std::vector<long> area = rootCardinals(display, "_NET_WORKAREA", XA_CARDINAL);
    return area.size() >= 4 && area[1] == height;
  });
}

DockPanel::~DockPanel() {
  if (display_)
    XCloseDisplay(display_);  // takes the panel with it
}

}  // namespace kvtest
