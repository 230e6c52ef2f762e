// The size the window opens at: the choice of side for a given room, and the real program on
// screens where the full 600 logical pixels do not fit, with and without a window manager (openbox,
// with a top bar that it keeps windows clear of). The footer must lie on the screen and work.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "interface/OpeningSize.h"
#include "support/Desktop.h"
#include "support/InstallerProgram.h"
#include "support/TestSupport.h"
#include "support/X11TestSupport.h"
#include "support/XvfbServer.h"

namespace {

using namespace std::chrono_literals;
using Installer = kvtest::InstallerProcess;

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
  // The window's inside on the screen: x, y, width, height.
  std::vector<int> placement(Window window) const {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes))
      return {};
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
  }
  // 0xRRGGBB of one pixel of the window; 0 when it cannot be read.
  std::uint32_t pixel(Window window, int x, int y) const {
    std::uint32_t value = 0;
    if (XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap)) {
      value = static_cast<std::uint32_t>(XGetPixel(image, 0, 0) & 0xFFFFFFu);
      XDestroyImage(image);
    }
    return value;
  }
};

bool near(std::uint32_t pixel, std::uint32_t rgb, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    if (std::abs(static_cast<int>((pixel >> shift) & 0xFFu) - static_cast<int>((rgb >> shift) & 0xFFu)) > tolerance)
      return false;
  }
  return true;
}

class InstallerOpeningSize : public kvtest::InstallerProgramFixture {};

// The screens of the complaint: 1920 by 1080 at display scale 2, where 600 logical pixels are 1200
// physical ones, and a 1366 by 768 laptop at 1.25; then a screen too small even for the minimum.
TEST_F(InstallerOpeningSize, OpensInsideTheScreenWithAReachableFooter) {
  struct Case {
    const char* name;
    const char* screen;
    const char* scale;
    bool windowManager;
    int topBar;        // a panel's height, under the window manager
    int expectedSide;  // physical pixels; 0: what the work area less the frame allows
  };
  const Case cases[] = {
      {"1920x1080 at 2 without a window manager", "1920x1080x24", "2", false, 0, 1080},
      {"1920x1080 at 2 under openbox with a top bar", "1920x1080x24", "2", true, 48, 0},
      {"1366x768 at 1.25 under openbox with a top bar", "1366x768x24", "1.25", true, 32, 0},
      {"800x600 at 2: the minimum", "800x600x24", "2", false, 0, 800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::XvfbServer server(c.screen);
    ASSERT_TRUE(server.running()) << server.error();
    std::unique_ptr<kvtest::WindowManager> manager;
    std::unique_ptr<kvtest::DockPanel> panel;
    if (c.windowManager) {
      manager = std::make_unique<kvtest::WindowManager>();
      ASSERT_TRUE(manager->running()) << manager->error();
      panel = std::make_unique<kvtest::DockPanel>(c.topBar);
      ASSERT_TRUE(panel->shown());
    }
    Screen screen;
    ASSERT_NE(screen.display, nullptr);
    const int screenWidth = DisplayWidth(screen.display, DefaultScreen(screen.display));
    const int screenHeight = DisplayHeight(screen.display, DefaultScreen(screen.display));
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
            frame = kvtest::cardinals(screen.display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
            return frame.size() == 4;
          },
          60s));
    }
    const std::vector<int> place = screen.placement(window);
    ASSERT_EQ(place.size(), 4u);
    const int x = place[0];
    const int y = place[1];
    const int side = place[2];
    EXPECT_EQ(place[3], side) << "square";
    if (c.expectedSide > 0) {
      EXPECT_EQ(side, c.expectedSide);
    } else {
      const int roomHeight = screenHeight - c.topBar - static_cast<int>(frame[2] + frame[3]);
      EXPECT_LE(side, roomHeight);
      EXPECT_GT(side + scale, roomHeight) << "a whole logical pixel more would have fitted";
    }
    if (side > screenHeight)
      continue;  // the minimum, which does not fit: nothing more to reach

    // The framed window lies in the work area.
    EXPECT_GE(x - frame[0], 0);
    EXPECT_GE(y - frame[2], c.topBar);
    EXPECT_LE(x + side + frame[1], screenWidth);
    EXPECT_LE(y + side + frame[3], screenHeight);

    // Six footer buttons of 14 units with gaps of 1.6 units at 91 units, each with a margin of
    // half a unit around its face; a unit is a hundredth of the side.
    const double u = side / 100.0;
    const char* labels[] = {"EULA", "Manual", "Website", "Support", "Settings", "Changes"};
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE(labels[i]);
      const double left = x + (4 + i * 15.6 - 0.5) * u;
      const double top = y + (91 - 0.5) * u;
      EXPECT_GE(left, 0.0);
      EXPECT_GE(top, 0.0);
      EXPECT_LE(left + 15 * u, screenWidth);
      EXPECT_LE(top + 6 * u, screenHeight);
    }

    // "Install" shows its face beside its icon; once the settings overlay covers the window, that
    // place shows the overlay's plain ground, and its close button shows at the top right.
    const int faceX = static_cast<int>(83 * u);
    const int faceY = static_cast<int>(55.5 * u);
    EXPECT_TRUE(kvtest::waitUntil([&] { return screen.pixel(window, faceX, faceY) != 0; }, 60s)) << "never drawn";
    const std::uint32_t before = screen.pixel(window, faceX, faceY);
    EXPECT_NE(before, 0x111111u);
    const std::string settings =
        std::to_string(static_cast<int>((4 + 4 * 15.6 + 7) * u)) + " " + std::to_string(static_cast<int>(93.5 * u));
    ASSERT_EQ(std::system(("xdotool mousemove --window " + id + " " + settings + " click 1").c_str()), 0);
    std::uint32_t after = before;
    std::uint32_t close = 0;
    EXPECT_TRUE(kvtest::waitUntil(
        [&] {
          after = screen.pixel(window, faceX, faceY);
          close = screen.pixel(window, static_cast<int>(93.5 * u), static_cast<int>(6 * u));
          return after == 0x111111u && near(close, 0xE0E0E0u, 24);
        },
        60s))
        << std::hex << "face " << after << ", close button " << close;
  }
}

}  // namespace
