// The room a window has where it opens, under a private 1920 by 1080 Xvfb at display scale 2: the
// work area that a window manager publishes, the monitor under the pointer, and the frame that a
// window manager draws around the window (a real one, openbox, and stand-ins that set the root
// window's properties as window managers do).
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/Desktop.h"
#include "support/LoopScenario.h"
#include "support/TestSupport.h"
#include "support/X11TestSupport.h"
#include "support/XvfbServer.h"
#include "toolkit/ApplicationWindow.h"

namespace {

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;

// The test's own connection, standing in for a window manager or looking at the window as one does.
struct Client : kvtest::XConnection {
  Window root() const { return DefaultRootWindow(display); }
  Atom atom(const char* name) const { return XInternAtom(display, name, False); }
  void setCardinals(Window window, const char* name, Atom type, const std::vector<long>& values) const {
    XChangeProperty(display, window, atom(name), type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
  }
  // A window manager's check window, named by the root; `namesItself` false leaves it as one that
  // has gone would (the root still names a window, which does not answer to the name).
  void announceWindowManager(const std::vector<const char*>& supported, bool namesItself) const {
    const Window check = XCreateSimpleWindow(display, root(), 0, 0, 1, 1, 0, 0, 0);
    setCardinals(root(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, {static_cast<long>(check)});
    if (namesItself)
      setCardinals(check, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, {static_cast<long>(check)});
    std::vector<long> atoms;
    for (const char* name : supported)
      atoms.push_back(static_cast<long>(atom(name)));
    setCardinals(root(), "_NET_SUPPORTED", XA_ATOM, atoms);
  }
  // Splits the screen into a 1280 by 1080 monitor on the left, which keeps the server's output,
  // and a 640 by 480 one on its right.
  void splitIntoTwoMonitors() const {
    XRRScreenResources* resources = XRRGetScreenResources(display, root());
    ASSERT_NE(resources, nullptr);
    ASSERT_GE(resources->noutput, 1);
    const RROutput output = resources->outputs[0];
    XRRFreeScreenResources(resources);
    struct Monitor {
      const char* name;
      int x, y, width, height;
      bool withOutput;
    };
    for (const Monitor& m : {Monitor{"KV-LEFT", 0, 0, 1280, 1080, true}, Monitor{"KV-RIGHT", 1280, 0, 640, 480, false}}) {
      XRRMonitorInfo* monitor = XRRAllocateMonitor(display, m.withOutput ? 1 : 0);
      ASSERT_NE(monitor, nullptr);
      monitor->name = atom(m.name);
      monitor->x = m.x;
      monitor->y = m.y;
      monitor->width = m.width;
      monitor->height = m.height;
      monitor->mwidth = m.width / 4;
      monitor->mheight = m.height / 4;
      if (m.withOutput)
        monitor->outputs[0] = output;
      XRRSetMonitor(display, root(), monitor);
      XRRFreeMonitors(monitor);
    }
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, root(), True, &count);
    XRRFreeMonitors(monitors);
    ASSERT_EQ(count, 2) << "the server kept a monitor of its own";
  }
  void movePointer(int x, int y) const { XWarpPointer(display, None, root(), 0, 0, 0, 0, x, y); }
  // Where `window`'s inside lies on the screen.
  void screenPosition(Window window, int& x, int& y) const {
    Window child = 0;
    XTranslateCoordinates(display, window, root(), 0, 0, &x, &y, &child);
  }
};

// Whole physical pixels at display scale 2, as logical pixels.
visage::LogicalSize logical(int width, int height) {
  return {width / 2.0f, height / 2.0f};
}

TEST(WorkArea, RoomFollowsTheWorkAreaTheMonitorUnderThePointerAndTheFrame) {
  // A window manager that cannot say what it draws is taken to draw a 40 logical pixel title bar
  // and 4 pixel borders.
  const visage::LogicalSize allowed = logical(kScreenWidth - 16, kScreenHeight - 80 - 8);
  struct Case {
    const char* name;
    std::function<void(const Client&)> desktop;
    visage::LogicalSize room;
    int x;  // where the window is made, which is where it stays without a window manager
    int y;
  };
  const Case cases[] = {
      {"a bare screen", [](const Client&) {}, logical(kScreenWidth, kScreenHeight), 0, 0},
      {"a top bar left out of the work area",
       [](const Client& c) { c.setCardinals(c.root(), "_NET_WORKAREA", XA_CARDINAL, {0, 100, 1920, 980}); },
       logical(1920, 980), 0, 100},
      {"the second of two desktops current",
       [](const Client& c) {
         c.setCardinals(c.root(), "_NET_WORKAREA", XA_CARDINAL, {0, 0, 1920, 1080, 200, 0, 1720, 1080});
         c.setCardinals(c.root(), "_NET_CURRENT_DESKTOP", XA_CARDINAL, {1});
       },
       logical(1720, 1080), 200, 0},
      {"a current desktop without its own area takes the first",
       [](const Client& c) {
         c.setCardinals(c.root(), "_NET_WORKAREA", XA_CARDINAL, {0, 50, 1920, 1030});
         c.setCardinals(c.root(), "_NET_CURRENT_DESKTOP", XA_CARDINAL, {3});
       },
       logical(1920, 1030), 0, 50},
      {"a work area reaching past the screen",
       [](const Client& c) { c.setCardinals(c.root(), "_NET_WORKAREA", XA_CARDINAL, {-50, 30, 4000, 4000}); },
       logical(1920, 1050), 0, 30},
      {"the pointer on the small monitor",
       [](const Client& c) {
         c.splitIntoTwoMonitors();
         c.movePointer(1500, 100);
       },
       logical(640, 480), 1280, 0},
      {"the pointer on the large monitor",
       [](const Client& c) {
         c.splitIntoTwoMonitors();
         c.movePointer(100, 900);
       },
       logical(1280, 1080), 0, 0},
      {"a work area spanning both monitors",
       [](const Client& c) {
         c.splitIntoTwoMonitors();
         c.setCardinals(c.root(), "_NET_WORKAREA", XA_CARDINAL, {0, 40, 1920, 1040});
         c.movePointer(1500, 100);
       },
       logical(640, 440), 1280, 40},
      {"a window manager that cannot tell its frame",
       [](const Client& c) { c.announceWindowManager({"_NET_WORKAREA"}, true); }, allowed, 0, 0},
      {"a window manager that says it can but never answers",
       [](const Client& c) { c.announceWindowManager({"_NET_WORKAREA", "_NET_REQUEST_FRAME_EXTENTS"}, true); },
       allowed, 0, 0},
      {"a window manager that has gone",
       [](const Client& c) { c.announceWindowManager({"_NET_REQUEST_FRAME_EXTENTS"}, false); },
       logical(kScreenWidth, kScreenHeight), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::XvfbServer server("1920x1080x24");
    ASSERT_TRUE(server.running()) << server.error();
    kvtest::ScopedEnv scale("KV_DISPLAY_SCALE", "2");
    Client client;
    ASSERT_NE(client.display, nullptr);
    c.desktop(client);
    XSync(client.display, False);

    visage::ApplicationWindow window;
    const visage::LogicalSize room = window.availableSize();
    EXPECT_FLOAT_EQ(room.width, c.room.width);
    EXPECT_FLOAT_EQ(room.height, c.room.height);

    window.setWindowDimensions(visage::Dimension::logicalPixels(400), visage::Dimension::logicalPixels(400));
    window.show();
    int x = -1;
    int y = -1;
    client.screenPosition(window.nativeHandle(), x, y);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
}

// With a real window manager, a top bar and a window as large as the room allows: the frame that
// the window manager puts around the mapped window is the one it foretold, and the whole framed
// window lies inside the work area.
TEST(WorkArea, UnderAWindowManagerTheFramedWindowFitsTheWorkArea) {
  kvtest::XvfbServer server("1920x1080x24");
  ASSERT_TRUE(server.running()) << server.error();
  kvtest::ScopedEnv scale("KV_DISPLAY_SCALE", "2");
  kvtest::WindowManager manager;
  ASSERT_TRUE(manager.running()) << manager.error();
  kvtest::DockPanel panel(60);
  ASSERT_TRUE(panel.shown());
  Client client;
  ASSERT_NE(client.display, nullptr);

  visage::ApplicationWindow window;
  const visage::LogicalSize room = window.availableSize();
  const float side = std::min(room.width, room.height);
  window.setWindowDimensions(visage::Dimension::logicalPixels(side), visage::Dimension::logicalPixels(side));
  window.setFixedAspectRatio(true);
  window.show();
  const Window id = window.nativeHandle();

  std::vector<long> frame;
  int x = 0;
  int y = 0;
  kvtest::LoopScenario scenario(window, [&] {
    frame = kvtest::cardinals(client.display, id, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    if (!window.frameHost().isMapped() || frame.size() != 4)
      return false;
    client.screenPosition(id, x, y);
    window.hide();
    return true;
  });
  window.runEventLoop();
  ASSERT_FALSE(scenario.gaveUp);

  const long left = frame[0];
  const long right = frame[1];
  const long top = frame[2];
  const long bottom = frame[3];
  EXPECT_GT(top, 0) << "openbox draws a title bar";
  EXPECT_FLOAT_EQ(room.width, (kScreenWidth - left - right) / 2.0f);
  EXPECT_FLOAT_EQ(room.height, (kScreenHeight - 60 - top - bottom) / 2.0f);
  EXPECT_EQ(window.width(), side);
  EXPECT_GE(x - left, 0);
  EXPECT_GE(y - top, 60) << "the frame lies under the top bar";
  EXPECT_LE(x + static_cast<int>(side * 2) + right, kScreenWidth);
  EXPECT_LE(y + static_cast<int>(side * 2) + bottom, kScreenHeight);
}

}  // namespace
