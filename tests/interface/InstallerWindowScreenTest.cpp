// The main window as a real X window under a private Xvfb, where what it does depends on the
// window itself: a shape that a window manager imposes, and input that arrives while the folder
// dialog holds the interface thread. Clicks come from xdotool; the folder dialog is a fake desktop
// portal on a private session bus. The folder chooser exists once per process, so these cases run
// in a process of their own.
#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "interface/InstallerWindow.h"
#include "support/DbusSession.h"
#include "support/FakePortal.h"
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

// A left click at `where` in the window `id`.
void click(const std::string& id, const std::string& where) {
  xdotool("mousemove --window " + id + " " + where + " click 1");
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

// Maximising under a window manager that ignores the aspect hint gives a wide window at the top
// left of the screen; without a window manager the test stands in for one, insisting on its size
// after the window has asked once for its own shape. The content keeps to the largest centred square, so the footer stays on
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
        xdotool("windowmove " + id + " 0 0 windowsize " + id + " 1280 1005");
        ++stage;
        return false;
      case 1:  // the window asked for a square; the "window manager" insists
        if (window.width() != 1280.0f || window.height() != 1280.0f)
          return false;
        xdotool("windowmove " + id + " 0 0 windowsize " + id + " 1280 1005");
        ++stage;
        return false;
      case 2:
        if (window.width() != 1280.0f || window.height() != 1005.0f)
          return false;
        click(id, centreOf(inspect.selectAll()));
        ++stage;
        return false;
      case 3:
        for (const InstallerWindow::FormatEntry& entry : inspect.entries()) {
          if (!entry.selected)
            return false;
        }
        click(id, centreOf(*inspect.footer()[0]));
        ++stage;
        return false;
      case 4:  // the footer is on screen and takes its clicks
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

// What the user clicks on the installer while the folder dialog is up is dropped: a click on the
// footer's "EULA" and one on the settings overlay's close button would otherwise both run once the
// dialog closes. So is the release of a press that began just before the dialog opened, which
// would otherwise leave the pressed button holding the pointer.
TEST_F(InstallerWindowScreen, InputWhileTheFolderDialogIsOpenIsDropped) {
  ASSERT_TRUE(server_.running()) << server_.error();
  kvtest::DbusSession bus;
  ASSERT_TRUE(bus.running());
  const fs::path chosen = root_ / "chosen";
  fs::create_directories(chosen);
  const fs::path answer = root_ / "answer now";
  kvtest::FakePortal portal({"--uri", "file://" + chosen.string(), "--answer-when-exists", answer.string()});
  ASSERT_TRUE(portal.ready());

  InstallerWindow window;
  open(window);
  InstallerWindowInspector inspect{window};
  const std::string id = std::to_string(window.nativeHandle());
  const std::string eula = centreOf(*inspect.footer()[0]);
  const std::string support = centreOf(*inspect.footer()[3]);

  // The user, while the dialog is up: lets go of the press, then clicks twice on the installer.
  std::atomic<bool> dialogClosed{false};
  std::thread user([&] {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (portal.calls("OpenFile").empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    xdotool("mouseup 1");
    click(id, eula);
    click(id, at(561, 36));  // the overlay's close button
    kvtest::writeFile(answer, "");
    const auto closeBy = std::chrono::steady_clock::now() + 60s;
    while (!dialogClosed && std::chrono::steady_clock::now() < closeBy)
      std::this_thread::sleep_for(20ms);
    if (!dialogClosed)
      bus.stop();  // ends the dialog's wait, so that the test fails instead of hanging
  });

  int stage = 0;
  int quietTicks = 0;
  bool settingsShown = false;
  bool eulaShown = true;
  bool supportShown = true;
  kvtest::LoopScenario scenario(window, [&] {
    switch (stage) {
      case 0:
        if (!window.frameHost().isMapped())
          return false;
        kvtest::clickFrame(window, *inspect.footer()[4]);  // the settings overlay, with its Browse buttons
        xdotool("mousemove --window " + id + " " + support + " mousedown 1");
        ++stage;
        return false;
      case 1:  // "Support" holds the press; a Browse click asks for the dialog
        if (window.frameHost().capturedFrame() != inspect.footer()[3].get())
          return false;
        inspect.browseFolder(0);
        ++stage;
        return false;
      case 2:  // the dialog answered; give the loop time to run whatever is queued
        if (inspect.folders()[0] != chosen)
          return false;
        dialogClosed = true;
        if (++quietTicks < 10)
          return false;
        settingsShown = inspect.settings()->isVisible();
        eulaShown = inspect.eula()->isVisible();
        supportShown = inspect.support()->isVisible();
        click(id, eula);
        ++stage;
        return false;
      case 3:  // a click after the dialog works at once
        if (!inspect.eula()->isVisible())
          return false;
        window.hide();
        return true;
    }
    return true;
  });
  window.runEventLoop();
  dialogClosed = true;
  user.join();

  EXPECT_FALSE(scenario.gaveUp) << "stuck at stage " << stage;
  EXPECT_EQ(portal.calls("OpenFile").size(), 1u);
  EXPECT_TRUE(settingsShown) << "the close button's click ran after the dialog";
  EXPECT_FALSE(eulaShown) << "the EULA button's click ran after the dialog";
  EXPECT_FALSE(supportShown) << "the press before the dialog ended in a click";
  dbus_shutdown();
}

}  // namespace
