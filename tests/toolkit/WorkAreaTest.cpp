// The room a window has where it opens, under a private 1920 by 1080 Xvfb at display scale 2: the
// work area that a window manager publishes, the monitor under the pointer, and the frame that a
// window manager draws around the window (a real one, openbox, and stand-ins that set the root
// window's properties as window managers do); where the window asks to open; and how a window
// that a window manager opens on another, smaller monitor is made to fit there.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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
#include "toolkit/X11Screen.h"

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
    std::string error;
    ASSERT_TRUE(kvtest::setMonitors({{0, 0, 1280, 1080, false}, {1280, 0, 640, 480, false}}, error)) << error;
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
  // and 4 pixel borders: 80 and 8 physical pixels here.
  const visage::LogicalSize allowed = logical(kScreenWidth - 16, kScreenHeight - 80 - 8);
  // A stand-in window manager that publishes a work area but cannot tell its frame.
  const auto workAreaOf = [](const Client& c, const std::vector<long>& areas) {
    c.announceWindowManager({"_NET_WORKAREA"}, true);
    c.setCardinals(c.root(), "_NET_WORKAREA", XA_CARDINAL, areas);
  };
  // The window is 800 physical pixels square: 816 by 888 with the frame that is taken for one
  // that cannot be told. It asks to open with its frame centred in the work area, or at the work
  // area's top left where it is larger; with no window manager that is where it stays.
  struct Case {
    const char* name;
    std::function<void(const Client&)> desktop;
    visage::LogicalSize room;
    int x;
    int y;
  };
  const Case cases[] = {
      {"a bare screen", [](const Client&) {}, logical(kScreenWidth, kScreenHeight), 560, 140},
      {"a top bar left out of the work area",
       [&](const Client& c) { workAreaOf(c, {0, 100, 1920, 980}); }, logical(1920 - 16, 980 - 88), 552, 146},
      {"the second of two desktops current",
       [&](const Client& c) {
         workAreaOf(c, {0, 0, 1920, 1080, 200, 0, 1720, 1080});
         c.setCardinals(c.root(), "_NET_CURRENT_DESKTOP", XA_CARDINAL, {1});
       },
       logical(1720 - 16, 1080 - 88), 652, 96},
      {"a current desktop without its own area takes the first",
       [&](const Client& c) {
         workAreaOf(c, {0, 50, 1920, 1030});
         c.setCardinals(c.root(), "_NET_CURRENT_DESKTOP", XA_CARDINAL, {3});
       },
       logical(1920 - 16, 1030 - 88), 552, 121},
      {"a work area reaching past the screen",
       [&](const Client& c) { workAreaOf(c, {-50, 30, 4000, 4000}); }, logical(1920 - 16, 1050 - 88), 552, 111},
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
       logical(1280, 1080), 240, 140},
      {"a work area spanning both monitors",
       [&](const Client& c) {
         c.splitIntoTwoMonitors();
         workAreaOf(c, {0, 40, 1920, 1040});
         c.movePointer(1500, 100);
       },
       logical(640 - 16, 440 - 88), 1280, 40},
      {"a window manager that cannot tell its frame",
       [](const Client& c) { c.announceWindowManager({"_NET_WORKAREA"}, true); }, allowed, 552, 96},
      {"a window manager that says it can but never answers",
       [](const Client& c) { c.announceWindowManager({"_NET_WORKAREA", "_NET_REQUEST_FRAME_EXTENTS"}, true); },
       allowed, 552, 96},
      {"a window manager that has gone",
       [](const Client& c) { c.announceWindowManager({"_NET_REQUEST_FRAME_EXTENTS"}, false); },
       logical(kScreenWidth, kScreenHeight), 560, 140},
      {"the work area that a window manager left behind when it went",
       [](const Client& c) {
         c.announceWindowManager({"_NET_WORKAREA"}, false);
         c.setCardinals(c.root(), "_NET_WORKAREA", XA_CARDINAL, {0, 100, 1920, 980});
       },
       logical(kScreenWidth, kScreenHeight), 560, 140},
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
    // Named as the program's choice, which window managers keep to rather than place it themselves.
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(client.display, window.nativeHandle(), &hints, &supplied));
    EXPECT_TRUE(hints.flags & PPosition);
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
    frame = visage::windowCardinals(client.display, id, "_NET_FRAME_EXTENTS", XA_CARDINAL);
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

// A window manager that opens every window on the small primary monitor, whatever the window asks
// (the pointer, and so the window's choice, is on the large one): a window too large for that
// monitor is made smaller once it shows, as its size rules allow, and moved onto the monitor where
// the smaller window would still stick out.
TEST(WorkArea, AWindowOpenedWhereItDoesNotFitIsMadeToFitThere) {
  using Corner = kvtest::WindowManager::Corner;
  const visage::IntRect small{0, 0, 640, 480};
  struct Size {
    int width;
    int height;
  };
  struct Case {
    const char* name;
    Corner corner;
    Size opening;  // logical pixels, at display scale 1
    bool fixedAspect;
    int minimum;  // for both sides
    std::function<Size(Size room)> expected;  // for the room that the small monitor leaves inside the frame
    bool fits;  // else it keeps to the monitor's top left
  };
  const Case cases[] = {
      {"a square of fixed ratio", Corner::TopLeft, {600, 600}, true, 400,
       [](Size room) { return Size{room.height, room.height}; }, true},
      {"a square whose minimum does not fit either", Corner::TopLeft, {600, 600}, true, 479,
       [](Size) { return Size{479, 479}; }, false},
      {"a free shape", Corner::TopLeft, {900, 600}, false, 0,
       [](Size room) { return Size{room.width, room.height}; }, true},
      {"a free shape whose minimum height does not fit", Corner::TopLeft, {900, 600}, false, 470,
       [](Size room) { return Size{room.width, 470}; }, false},
      {"a fixed ratio of two to one", Corner::TopLeft, {1000, 500}, true, 0,
       [](Size room) { return Size{room.width, (room.width + 1) / 2}; }, true},
      {"a square put in the bottom right corner, partly above the monitor", Corner::BottomRight, {600, 600}, true,
       400, [](Size room) { return Size{room.height, room.height}; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::XvfbServer server("1920x1080x24");
    ASSERT_TRUE(server.running()) << server.error();
    kvtest::ScopedEnv scale("KV_DISPLAY_SCALE", "1");
    std::string error;
    ASSERT_TRUE(kvtest::setMonitors({{small.x0, small.y0, small.width(), small.height(), true},
                                     {640, 0, 1280, 1080, false}},
                                    error))
        << error;
    kvtest::WindowManager manager(1, c.corner);
    ASSERT_TRUE(manager.running()) << manager.error();
    Client client;
    ASSERT_NE(client.display, nullptr);
    client.movePointer(1900, 1000);
    XSync(client.display, False);

    visage::ApplicationWindow window;
    window.setWindowDimensions(visage::Dimension::logicalPixels(static_cast<float>(c.opening.width)),
                               visage::Dimension::logicalPixels(static_cast<float>(c.opening.height)));
    window.setFixedAspectRatio(c.fixedAspect);
    window.setMinimumDimensions(static_cast<float>(c.minimum), static_cast<float>(c.minimum));
    window.show();
    const Window id = window.nativeHandle();

    std::vector<long> frame;
    Size expected{};
    visage::IntRect framed;
    kvtest::LoopScenario scenario(window, [&] {
      frame = visage::windowCardinals(client.display, id, "_NET_FRAME_EXTENTS", XA_CARDINAL);
      if (!window.frameHost().isMapped() || frame.size() != 4)
        return false;
      const Size room{small.width() - static_cast<int>(frame[0] + frame[1]),
                      small.height() - static_cast<int>(frame[2] + frame[3])};
      expected = c.expected(room);
      XWindowAttributes attributes{};
      XGetWindowAttributes(client.display, id, &attributes);
      int x = 0;
      int y = 0;
      client.screenPosition(id, x, y);
      framed = {x - static_cast<int>(frame[0]), y - static_cast<int>(frame[2]),
                x + attributes.width + static_cast<int>(frame[1]), y + attributes.height + static_cast<int>(frame[3])};
      // The window's own layout follows too. The size and the place are two questions to the
      // server, with the window manager's moves in between: wait for both.
      const bool placed = c.fits ? small.contains(framed) : framed.x0 == small.x0 && framed.y0 == small.y0;
      if (attributes.width != expected.width || attributes.height != expected.height ||
          window.width() != static_cast<float>(expected.width) || !placed)
        return false;
      window.hide();
      return true;
    });
    window.runEventLoop();
    EXPECT_FALSE(scenario.gaveUp) << "the window is " << framed.width() << " by " << framed.height()
                                  << " with its frame, for " << expected.width << " by " << expected.height
                                  << " inside it";
    if (c.fits) {
      EXPECT_TRUE(small.contains(framed)) << "the framed window at (" << framed.x0 << ", " << framed.y0 << ")";
    } else {
      EXPECT_EQ(framed.x0, small.x0);
      EXPECT_EQ(framed.y0, small.y0);
    }
  }
}

}  // namespace
