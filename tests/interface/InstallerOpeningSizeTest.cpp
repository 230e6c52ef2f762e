// The size the window opens at: the choice of side for a given room, and the real program on
// screens where the full 600 logical pixels do not fit, with and without a window manager (openbox,
// with a top bar that it keeps windows clear of), and on two monitors. The footer must lie on the
// screen and work: where it lies comes from the program's own window class laid out at the size
// the program opened at, and the program must show there what that layout draws.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "interface/InstallerWindow.h"
#include "interface/OpeningSize.h"
#include "support/Desktop.h"
#include "support/InstallerProgram.h"
#include "support/InstallerWindowInspector.h"
#include "support/OverlayTestSupport.h"
#include "support/TestSupport.h"
#include "support/WindowTestSupport.h"
#include "support/X11TestSupport.h"
#include "support/XvfbServer.h"
#include "toolkit/X11Screen.h"

namespace {

using namespace std::chrono_literals;
using Installer = kvtest::InstallerProcess;
using kvinstaller::InstallerWindow;
using kvinstaller::InstallerWindowInspector;

TEST(OpeningSide, IsTheLargestWholeSideThatFitsBetweenTheMinimumAndThePreferred) {
  struct Case {
    visage::LogicalSize room;
    float side;
  };
  const Case cases[] = {
      {{0.0f, 0.0f}, 600.0f},           // no display: the preferred side
      {{1280.0f, 1024.0f}, 600.0f},     // room to spare
      {{960.0f, 540.0f}, 540.0f},       // the shorter side limits
      {{540.0f, 960.0f}, 540.0f},
      {{800.0f, 537.5f}, 537.0f},       // whole logical pixels, rounded down
      {{1000.0f, 539.99997f}, 540.0f},  // what 1080 / 2 may come to in floats
      {{400.0f, 400.0f}, 400.0f},
      {{399.0f, 800.0f}, 400.0f},       // even the minimum does not fit: the minimum
      {{100.0f, 80.0f}, 400.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.room.width) + " x " + std::to_string(c.room.height));
    EXPECT_EQ(kvinstaller::openingSide(c.room, 600.0f, 400.0f), c.side);
  }
}

// The physical side of a window opened in `room` physical pixels at `scale` never passes the room.
TEST(OpeningSide, NeverRoundsPastTheRoomAtFractionalScales) {
  for (float scale : {1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 2.5f, 3.0f}) {
    for (int room = 1000; room <= 1500; ++room) {
      const float side = kvinstaller::openingSide({room / scale, room / scale}, 600.0f, 400.0f);
      if (side > 400.0f) {
        ASSERT_LE(std::lround(side * scale), room) << "scale " << scale << ", room " << room;
      }
      if (side > 400.0f && side < 600.0f) {
        ASSERT_GT((side + 1.0f) * scale, room) << "scale " << scale << ", room " << room;
      }
    }
  }
}

// The test's own view of the screen.
struct Screen : kvtest::XConnection {
  // The window's inside on the screen.
  visage::IntRect placement(Window window) const {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes))
      return {};
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return {x, y, x + attributes.width, y + attributes.height};
  }
  // 0xRRGGBB of one pixel of the screen, whatever window shows there; 0 when it cannot be read.
  std::uint32_t pixel(int x, int y) const {
    std::uint32_t value = 0;
    if (XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap)) {
      value = static_cast<std::uint32_t>(XGetPixel(image, 0, 0) & 0xFFFFFFu);
      XDestroyImage(image);
    }
    return value;
  }
  void movePointer(int x, int y) const {
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
    XSync(display, False);
  }
};

// The program's own window class, made in this process without a display and laid out at the
// program's size and scale: where the program's controls lie, and what they show there.
std::unique_ptr<InstallerWindow> layoutTwin(const std::string& scale, float side) {
  // The payload folder is written once per process, under the TMPDIR of that moment.
  static const kvtest::TempDir folder;
  std::filesystem::create_directories(folder / "home");
  std::filesystem::create_directories(folder / "tmp");
  const kvtest::ScopedEnv display("DISPLAY", std::nullopt);
  const kvtest::ScopedEnv dpi("KV_DISPLAY_SCALE", scale);
  const kvtest::ScopedEnv home("HOME", (folder / "home").string());
  const kvtest::ScopedEnv tmp("TMPDIR", (folder / "tmp").string());
  auto window = std::make_unique<InstallerWindow>();
  window->setWindowDimensions(visage::Dimension::logicalPixels(side), visage::Dimension::logicalPixels(side));
  return window;
}

// A frame's bounds in the window, physical pixels.
visage::IntRect physicalBounds(const visage::Frame& frame, float scale) {
  double left = 0.0;
  double top = 0.0;
  visage::windowPosition(frame, left, top);
  return {static_cast<int>(std::floor(left * scale)), static_cast<int>(std::floor(top * scale)),
          static_cast<int>(std::ceil((left + frame.width()) * scale)),
          static_cast<int>(std::ceil((top + frame.height()) * scale))};
}

// A point of a panel's face clear of its centred icon and label: near its left end, half way down.
void facePoint(const visage::Frame& frame, float scale, int& x, int& y) {
  const visage::IntRect bounds = physicalBounds(frame, scale);
  x = bounds.x0 + bounds.width() / 10;
  y = (bounds.y0 + bounds.y1) / 2;
}

class InstallerOpeningSize : public kvtest::InstallerProgramFixture {};

// The screens of the complaint: 1920 by 1080 at display scale 2, where 600 logical pixels are 1200
// physical ones, and a 1366 by 768 laptop at 1.25; a screen too small even for the minimum; and
// two monitors, a small primary one and a large one with the pointer, under a window manager that
// opens the window where it asks, or on the primary monitor whatever it asks.
TEST_F(InstallerOpeningSize, OpensInsideTheScreenWithAReachableFooter) {
  const std::vector<kvtest::MonitorPlace> smallPrimaryAndLarge = {{0, 0, 640, 480, true}, {640, 0, 1280, 1080, false}};
  struct Case {
    const char* name;
    const char* screen;
    const char* scale;
    bool windowManager;
    int forcedMonitor;  // openbox opens every window on this monitor (from 1); 0: where it asks
    int topBar;         // a panel's height, under the window manager
    std::vector<kvtest::MonitorPlace> monitors;  // empty: the server's own one
    int monitor;        // the index of the monitor the window must lie on
    int expectedSide;   // physical pixels; 0: what that monitor's work area less the frame allows
  };
  const Case cases[] = {
      {"1920x1080 at 2 without a window manager", "1920x1080x24", "2", false, 0, 0, {}, 0, 1080},
      {"1920x1080 at 2 under openbox with a top bar", "1920x1080x24", "2", true, 0, 48, {}, 0, 0},
      {"1366x768 at 1.25 under openbox with a top bar", "1366x768x24", "1.25", true, 0, 32, {}, 0, 0},
      {"800x600 at 2: the minimum", "800x600x24", "2", false, 0, 0, {}, 0, 800},
      {"two monitors under openbox: it opens where the pointer is", "1920x1080x24", "1", true, 0, 0,
       smallPrimaryAndLarge, 1, 600},
      {"two monitors under openbox that opens it on the small primary one", "1920x1080x24", "1", true, 1, 0,
       smallPrimaryAndLarge, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::XvfbServer server(c.screen);
    ASSERT_TRUE(server.running()) << server.error();
    if (!c.monitors.empty()) {
      std::string error;
      ASSERT_TRUE(kvtest::setMonitors(c.monitors, error)) << error;
    }
    std::unique_ptr<kvtest::WindowManager> manager;
    std::unique_ptr<kvtest::DockPanel> panel;
    if (c.windowManager) {
      manager = std::make_unique<kvtest::WindowManager>(c.forcedMonitor);
      ASSERT_TRUE(manager->running()) << manager->error();
    }
    if (c.topBar > 0) {
      panel = std::make_unique<kvtest::DockPanel>(c.topBar);
      ASSERT_TRUE(panel->shown());
    }
    Screen screen;
    ASSERT_NE(screen.display, nullptr);
    const int screenWidth = DisplayWidth(screen.display, DefaultScreen(screen.display));
    const int screenHeight = DisplayHeight(screen.display, DefaultScreen(screen.display));
    // In a corner, clear of where the window opens, so that nothing it probes shows a hover look.
    screen.movePointer(screenWidth - 1, screenHeight - 1);
    visage::IntRect area{0, 0, screenWidth, screenHeight};
    if (!c.monitors.empty()) {
      const kvtest::MonitorPlace& m = c.monitors[static_cast<std::size_t>(c.monitor)];
      area = {m.x, m.y, m.x + m.width, m.y + m.height};
    }
    area.y0 = std::max(area.y0, c.topBar);
    const float scale = std::stof(c.scale);

    Installer installer({{"HOME", home_.string()},
                         {"TMPDIR", tmp_.string()},
                         {"DISPLAY", server.display()},
                         {"KV_DISPLAY_SCALE", c.scale}});
    ASSERT_TRUE(installer.started());
    const std::string id = kvtest::waitForInstallerWindow();
    ASSERT_FALSE(id.empty()) << "no window appeared";
    const Window window = std::stoul(id);

    // left, right, top, bottom; nothing around the window without a window manager
    std::vector<long> frame = {0, 0, 0, 0};
    if (c.windowManager) {
      ASSERT_TRUE(kvtest::waitUntil(
          [&] {
            frame = visage::windowCardinals(screen.display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
            return frame.size() == 4;
          },
          60s));
    }
    const auto framed = [&](const visage::IntRect& inside) {
      return visage::IntRect{inside.x0 - static_cast<int>(frame[0]), inside.y0 - static_cast<int>(frame[2]),
                             inside.x1 + static_cast<int>(frame[1]), inside.y1 + static_cast<int>(frame[3])};
    };
    // The framed window comes to lie in the work area, after a correction where it was opened
    // elsewhere; only the minimum, larger than the screen, cannot.
    visage::IntRect place;
    const bool fits = kvtest::waitUntil(
        [&] {
          place = screen.placement(window);
          return area.contains(framed(place));
        },
        c.expectedSide > screenHeight ? 0s : 60s);
    const int side = place.width();
    EXPECT_EQ(place.height(), side) << "square";
    if (c.expectedSide > 0) {
      EXPECT_EQ(side, c.expectedSide);
    } else {
      const int room = std::min(area.width() - static_cast<int>(frame[0] + frame[1]),
                                area.height() - static_cast<int>(frame[2] + frame[3]));
      EXPECT_LE(side, room);
      EXPECT_GT(side + scale, room) << "a whole logical pixel more would have fitted";
    }
    if (side > screenHeight)
      continue;  // the minimum, which does not fit: nothing more to reach
    EXPECT_TRUE(fits) << "the framed window at (" << framed(place).x0 << ", " << framed(place).y0 << ") to ("
                      << framed(place).x1 << ", " << framed(place).y1 << ") leaves the work area";

    // The program's own layout at the size it opened at: every footer button lies in the work
    // area and shows there what the program draws for it.
    std::unique_ptr<InstallerWindow> twin = layoutTwin(c.scale, static_cast<float>(side) / scale);
    InstallerWindowInspector inspector{*twin};
    ASSERT_EQ(inspector.footer().size(), 6u);
    struct Probe {
      std::string name;
      int x;  // in the window, physical pixels
      int y;
      std::uint32_t expected = 0;
    };
    std::vector<Probe> footer;
    for (const std::unique_ptr<kvinstaller::IconButton>& button : inspector.footer()) {
      const visage::IntRect bounds = physicalBounds(*button, scale);
      const visage::IntRect onScreen{place.x0 + bounds.x0, place.y0 + bounds.y0, place.x0 + bounds.x1,
                                     place.y0 + bounds.y1};
      const std::string name = "footer button " + std::to_string(footer.size());
      EXPECT_TRUE(area.contains(onScreen)) << name << " at (" << onScreen.x0 << ", " << onScreen.y0 << ") to ("
                                           << onScreen.x1 << ", " << onScreen.y1 << ")";
      Probe probe{name, 0, 0};
      facePoint(*button, scale, probe.x, probe.y);
      footer.push_back(probe);
    }
    Probe install{"the Install button", 0, 0};
    facePoint(inspector.install(), scale, install.x, install.y);
    const auto shows = [&](std::vector<Probe>& probes) {
      const kvtest::WindowPicture picture(*twin);
      for (Probe& probe : probes)
        probe.expected = picture.pixel(probe.x, probe.y) & 0xFFFFFFu;
      return kvtest::waitUntil(
          [&] {
            for (const Probe& probe : probes) {
              if (screen.pixel(place.x0 + probe.x, place.y0 + probe.y) != probe.expected)
                return false;
            }
            return true;
          },
          60s);
    };
    const auto describe = [&](const std::vector<Probe>& probes) {
      std::ostringstream text;
      text << std::hex;
      for (const Probe& probe : probes)
        text << probe.name << ": " << screen.pixel(place.x0 + probe.x, place.y0 + probe.y) << " for "
             << probe.expected << "; ";
      return text.str();
    };
    std::vector<Probe> mainView = footer;
    mainView.push_back(install);
    EXPECT_TRUE(shows(mainView)) << describe(mainView);
    for (const Probe& probe : mainView)
      EXPECT_NE(probe.expected, 0x111111u) << probe.name << " shows a face there, not the window's ground";

    // A real click on "Settings" where the layout puts it shows the settings overlay over the
    // "Install" button, with its first "Browse" button.
    float settingsX = 0.0f;
    float settingsY = 0.0f;
    kvtest::frameCentre(*inspector.footer()[4], settingsX, settingsY);
    const std::string at = std::to_string(static_cast<int>(settingsX * scale)) + " " +
                           std::to_string(static_cast<int>(settingsY * scale));
    ASSERT_EQ(std::system(("xdotool mousemove --window " + id + " " + at + " click 1").c_str()), 0);
    kvtest::clickFrame(*twin, *inspector.footer()[4]);
    ASSERT_TRUE(inspector.settings()->isVisible());
    Probe browse{"the first Browse button", 0, 0};
    facePoint(kvinstaller::SettingsOverlayInspector{*inspector.settings()}.row(0).browse, scale, browse.x, browse.y);
    std::vector<Probe> overlay = {install, browse};
    EXPECT_TRUE(shows(overlay)) << describe(overlay);
    EXPECT_EQ(overlay[0].expected, 0x111111u) << "the overlay's ground covers the Install button";
    EXPECT_NE(overlay[1].expected, 0x111111u) << "a face shows at the Browse button";
  }
}

}  // namespace
