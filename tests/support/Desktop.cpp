#include "support/Desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "support/X11TestSupport.h"
#include "toolkit/X11Screen.h"

namespace kvtest {
namespace {

using namespace std::chrono_literals;

std::vector<long> rootCardinals(Display* display, const char* name, Atom type) {
  return visage::windowCardinals(display, DefaultRootWindow(display), name, type);
}

struct ScreenResourcesDeleter {
  void operator()(XRRScreenResources* resources) const { XRRFreeScreenResources(resources); }
};

struct MonitorsDeleter {
  void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};

// The system's openbox settings with one rule added that places every normal window in `corner`
// of `monitor`.
bool writeForcedPlacement(const std::filesystem::path& configHome, int monitor, WindowManager::Corner corner,
                          std::string& error) {
  const std::string system = readFile("/etc/xdg/openbox/rc.xml");
  const std::string tag = "<applications>";
  const std::size_t at = system.find(tag);
  if (at == std::string::npos) {
    error = "Could not find the applications section in /etc/xdg/openbox/rc.xml";
    return false;
  }
  // "-0" counts from the right and the bottom edges.
  const std::string edge = corner == WindowManager::Corner::TopLeft ? "0" : "-0";
  const std::string rule = "<application type=\"normal\"><position force=\"yes\"><x>" + edge + "</x><y>" + edge +
                           "</y><monitor>" + std::to_string(monitor) + "</monitor></position></application>";
  const std::size_t end = at + tag.size();
  writeFile(configHome / "openbox" / "rc.xml", system.substr(0, end) + rule + system.substr(end));
  return true;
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

WindowManager::WindowManager(int forcedMonitor, Corner corner) {
  if (forcedMonitor > 0 && !writeForcedPlacement(home_ / "config", forcedMonitor, corner, error_))
    return;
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
    if (!visage::windowCardinals(display, probe, "_NET_FRAME_EXTENTS", XA_CARDINAL).empty())
      return true;
    if (polls++ % 25 == 0)
      visage::requestFrameExtents(display, probe);
    return false;
  });
  if (!running_)
    error_ = "openbox did not take over the screen";
}

WindowManager::~WindowManager() {
  if (process_)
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

bool setMonitors(const std::vector<MonitorPlace>& places, std::string& error) {
  const XConnection connection;
  Display* display = connection.display;
  if (!display) {
    error = "Could not open the display";
    return false;
  }
  const Window root = DefaultRootWindow(display);
  const std::unique_ptr<XRRScreenResources, ScreenResourcesDeleter> resources(XRRGetScreenResources(display, root));
  if (!resources || resources->noutput < 1) {
    error = "The server has no output";
    return false;
  }
  const RROutput output = resources->outputs[0];
  for (std::size_t i = 0; i < places.size(); ++i) {
    const MonitorPlace& place = places[i];
    // The server's own monitor for its output goes once a monitor of ours holds the output.
    const std::unique_ptr<XRRMonitorInfo, MonitorsDeleter> monitor(XRRAllocateMonitor(display, i == 0 ? 1 : 0));
    if (!monitor) {
      error = "Could not allocate a monitor";
      return false;
    }
    monitor->name = XInternAtom(display, ("KV-MONITOR-" + std::to_string(i)).c_str(), False);
    monitor->primary = place.primary ? True : False;
    monitor->x = place.x;
    monitor->y = place.y;
    monitor->width = place.width;
    monitor->height = place.height;
    monitor->mwidth = place.width / 4;
    monitor->mheight = place.height / 4;
    if (i == 0)
      monitor->outputs[0] = output;
    XRRSetMonitor(display, root, monitor.get());
  }
  int count = 0;
  const std::unique_ptr<XRRMonitorInfo, MonitorsDeleter> listed(XRRGetMonitors(display, root, True, &count));
  if (!listed || count != static_cast<int>(places.size())) {
    error = "The server lists " + std::to_string(count) + " monitors instead of " + std::to_string(places.size());
    return false;
  }
  return true;
}

}  // namespace kvtest
