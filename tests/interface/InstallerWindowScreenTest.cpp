// The main window as a real X window under a private Xvfb, where what it does depends on the
// window itself: a shape that a window manager imposes. Clicks come from xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "interface/InstallerWindow.h"
#include "support/InstallerWindowInspector.h"
#include "support/LoopScenario.h"
#include "support/TestSupport.h"
#include "support/WindowTestSupport.h"
#include "support/XvfbServer.h"

namespace {

namespace fs = std::filesystem;
using kvinstaller::InstallerWindow;
using kvinstaller::InstallerWindowInspector;
using namespace std::chrono_literals;

int xdotool(const std::string& arguments) {
  return std::system(("xdotool " + arguments).c_str());
}

// One logical unit is one pixel here (display scale 1).
std::string at(float x, float y) {
  return std::to_string(static_cast<int>(x)) + " " + std::to_string(static_cast<int>(y));
}

std::string centreOf(const visage::Frame& frame) {
  float x = 0.0f;
  float y = 0.0f;
  kvtest::frameCentre(frame, x, y);
  return at(x, y);
}

bool insideWindow(const visage::Frame& frame, const InstallerWindow& window) {
  double left = 0.0;
  double top = 0.0;
  visage::windowPosition(frame, left, top);
  return left >= 0.0 && top >= 0.0 && left + frame.width() <= window.width() &&
         top + frame.height() <= window.height();
}

class InstallerWindowScreen : public ::testing::Test {
 protected:
  InstallerWindowScreen()
      : home_((fs::create_directories(root_ / "home"), root_ / "home")),
        homeEnv_("HOME", home_.string()),
        scaleEnv_("KV_DISPLAY_SCALE", "1") {}

  // The window as main opens it.
  void open(InstallerWindow& window) {
    window.setWindowDimensions(visage::Dimension::logicalPixels(600), visage::Dimension::logicalPixels(600));
    window.setFixedAspectRatio(true);
    window.setMinimumDimensions(400, 400);
    window.show();
  }

  kvtest::TempDir root_;
  fs::path home_;
  kvtest::ScopedEnv homeEnv_;
  kvtest::ScopedEnv scaleEnv_;
  kvtest::XvfbServer server_;
};

// Maximising under a window manager that ignores the aspect hint gives a wide window; without a
// window manager the test stands in for one, insisting on its size after the window has asked once
// for its own shape. The content keeps to the largest centred square, so the footer stays on
// screen and the controls take their clicks where they are drawn.
TEST_F(InstallerWindowScreen, AnImposedShapeKeepsEveryControlInsideAndWorking) {
  ASSERT_TRUE(server_.running()) << server_.error();
  InstallerWindow window;
  open(window);
  InstallerWindowInspector inspect{window};
  const std::string id = std::to_string(window.nativeHandle());
  int stage = 0;
  kvtest::LoopScenario scenario(window, [&] {
    switch (stage) {
      case 0:
        if (!window.frameHost().isMapped())
          return false;
        xdotool("windowsize " + id + " 1280 1005");
        ++stage;
        return false;
      case 1:  // the window asked for a square; the "window manager" insists
        if (window.width() != 1280.0f || window.height() != 1280.0f)
          return false;
        xdotool("windowsize " + id + " 1280 1005");
        ++stage;
        return false;
      case 2:
        if (window.width() != 1280.0f || window.height() != 1005.0f)
          return false;
        xdotool("mousemove --window " + id + " " + centreOf(inspect.selectAll()) + " click 1");
        ++stage;
        return false;
      case 3:
        for (const InstallerWindow::FormatEntry& entry : inspect.entries()) {
          if (!entry.selected)
            return false;
        }
        xdotool("mousemove --window " + id + " " + centreOf(*inspect.footer()[0]) + " click 1");
        ++stage;
        return false;
      case 4:
        if (!inspect.eula()->isVisible())
          return false;
        window.hide();
        return true;
    }
    return true;
  });
  window.runEventLoop();
  ASSERT_FALSE(scenario.gaveUp) << "stuck at stage " << stage;

  for (const auto& button : inspect.footer())
    EXPECT_TRUE(insideWindow(*button, window)) << button->name();
  for (const visage::Frame* frame : {static_cast<const visage::Frame*>(&inspect.header()),
                                     static_cast<const visage::Frame*>(inspect.eula())}) {
    EXPECT_TRUE(insideWindow(*frame, window));
  }
  // A square of side 1005, centred: the header spans it, the overlay covers it.
  EXPECT_FLOAT_EQ(inspect.header().x(), 137.5f);
  EXPECT_FLOAT_EQ(inspect.header().width(), 1005.0f);
  EXPECT_FLOAT_EQ(inspect.eula()->x(), 137.5f);
  EXPECT_FLOAT_EQ(inspect.eula()->height(), 1005.0f);
  const kvtest::WindowPicture picture(window);
  EXPECT_EQ(picture.pixel(60, 500), 0xFF111111u) << "the window's ground beside the square";
  EXPECT_EQ(picture.pixel(1220, 900), 0xFF111111u);
}

}  // namespace
