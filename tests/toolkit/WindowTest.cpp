// The real window under a private Xvfb: mapping, title and hints, input from xdotool, resizing,
// closing through the window manager's protocol, timers run by the loop, a lost connection.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "support/LoopScenario.h"
#include "support/TestSupport.h"
#include "support/X11TestSupport.h"
#include "support/XvfbServer.h"
#include "toolkit/ApplicationWindow.h"
#include "toolkit/Canvas.h"
#include "toolkit/EventTimer.h"
#include "toolkit/ModalWait.h"

namespace {

// Counts left-button presses, and counts a click only when the release also lands inside the
// frame's own bounds.
class Target : public visage::Frame {
 public:
  void mouseDown(const visage::MouseEvent& e) override {
    if (e.button == 1)
      ++presses;
  }
  void mouseUp(const visage::MouseEvent& e) override {
    if (e.button == 1 && containsLocal(e.x, e.y))
      ++clicks;
  }
  int presses = 0;
  int clicks = 0;
};

// Fills its background and counts each draw, so tests can tell whether the loop drew. The child
// target is the frame that clicks are aimed at.
class TestWindow : public visage::ApplicationWindow {
 public:
  TestWindow() { addChild(&target); }
  void draw(visage::Canvas& canvas) override {
    ++draws;
    canvas.setColor(0xFF202020u);
    canvas.fill(0, 0, width(), height());
  }
  // Places the target at 100,100, 50 by 50 in logical pixels. The no-display test shows that this
  // runs even without a display.
  void resized() override { target.setBounds(100, 100, 50, 50); }

  Target target;
  int draws = 0;
};

using Scenario = kvtest::LoopScenario;

// The test's own client connection, for looking at the window as a window manager would.
struct Client : kvtest::XConnection {
  // If XGetWindowAttributes fails, the zero-initialised result comes back unchanged.
  XWindowAttributes attributes(Window window) const {
    XWindowAttributes result{};
    XGetWindowAttributes(display, window, &result);
    return result;
  }
  // Returns WM_NAME converted to UTF-8, or an empty string when the property is absent.
  std::string wmName(Window window) const {
    XTextProperty property{};
    std::string name;
    if (!XGetWMName(display, window, &property))
      return name;
    char** list = nullptr;
    int count = 0;
    // Xutf8TextPropertyToTextList returns Success or a positive count of characters it could not
    // convert, and a negative value on error. The test >= Success accepts both of the first two.
    if (Xutf8TextPropertyToTextList(display, &property, &list, &count) >= Success && count > 0)
      name = list[0];
    if (list)
      XFreeStringList(list);
    XFree(property.value);
    return name;
  }
  // The class hint as "instance/class".
  std::string windowClass(Window window) const {
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint))
      return {};
    // A missing name or class becomes an empty string on its side of the slash.
    std::string value = std::string(hint.res_name ? hint.res_name : "") + "/" + (hint.res_class ? hint.res_class : "");
    XFree(hint.res_name);
    XFree(hint.res_class);
    return value;
  }
  // Reads a single 32-bit CARDINAL. The result is -1 when the property is absent, of another
  // format, or holds no item.
  long cardinal(Window window, const char* name) const {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, XA_CARDINAL, &type,
                           &format, &items, &after, &data) == Success &&
        data) {
      if (format == 32 && items == 1)
        value = *reinterpret_cast<long*>(data);
      XFree(data);
    }
    return value;
  }
  std::string clientMachine(Window window) const {
    XTextProperty property{};
    std::string machine;
    if (XGetWMClientMachine(display, window, &property)) {
      // The property value is read by its item count, not up to a terminating zero.
      machine.assign(reinterpret_cast<char*>(property.value), property.nitems);
      XFree(property.value);
    }
    return machine;
  }
  // Asks for up to 1024 32-bit units of UTF8_STRING and keeps as many bytes as were returned.
  std::string utf8Property(Window window, const char* name) const {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string value;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &items, &after,
                           &data) == Success &&
        data) {
      value.assign(reinterpret_cast<char*>(data), items);
      XFree(data);
    }
    return value;
  }
  // Closes the way a window manager asks, by sending the delete-window protocol message.
  void sendDelete(Window window) const { kvtest::sendDeleteWindow(display, window); }
};

// std::system blocks until the command ends. Its effects are waited for by the scenario stages,
// not by this call.
int run(const std::string& command) {
  return std::system(command.c_str());
}

TEST(Window, MapsWithTitleIdentityAndHintsTakesInputKeepsItsShapeAndCloses) {
  struct Case {
    const char* scale;
    int factor;
  };
  // Runs once at scale 1 and once at scale 2. Every physical size expected below is the logical
  // size times factor.
  for (const Case& c : {Case{"1", 1}, Case{"2", 2}}) {
    SCOPED_TRACE(c.scale);
    // Large enough for the window at scale 2: one that does not fit is made smaller once it shows.
    kvtest::XvfbServer server("2560x2048x24");
    ASSERT_TRUE(server.running()) << server.error();
    // Set before the window is built, so the window picks up this scale.
    kvtest::ScopedEnv scale("KV_DISPLAY_SCALE", c.scale);
    Client client;
    ASSERT_NE(client.display, nullptr);

    TestWindow window;
    ASSERT_TRUE(window.hasDisplay());
    // The title ends in a multibyte UTF-8 character, to check that it survives in both WM_NAME and
    // _NET_WM_NAME.
    window.setTitle("Cindervale Installer \xE2\x9C\x93");
    window.setWindowClass("kv-test", "Kv-test");
    window.setWindowDimensions(visage::Dimension::logicalPixels(600), visage::Dimension::logicalPixels(600));
    window.setFixedAspectRatio(true);
    // Given in logical pixels. The size hints must report 400 times the factor.
    window.setMinimumDimensions(400, 400);
    window.show();
    const Window id = window.nativeHandle();
    ASSERT_NE(id, 0u);
    const int f = c.factor;

    XWindowAttributes mapped{};
    std::string wmName;
    std::string netName;
    std::string windowClass;
    long pid = 0;
    std::string machine;
    XSizeHints hints{};
    long supplied = 0;
    int stage = 0;
    // The step returns false to be asked again and true once it is finished. Stage moves on only
    // after each effect has been seen, so each xdotool command waits for the previous one to take
    // hold.
    Scenario scenario(window, [&] {
      switch (stage) {
        case 0:  // mapped and drawn
          if (!window.frameHost().isMapped() || window.draws == 0)
            return false;
          mapped = client.attributes(id);
          wmName = client.wmName(id);
          netName = client.utf8Property(id, "_NET_WM_NAME");
          windowClass = client.windowClass(id);
          pid = client.cardinal(id, "_NET_WM_PID");
          machine = client.clientMachine(id);
          XGetWMNormalHints(client.display, id, &hints, &supplied);
          // 120 times the factor physical is 120 logical, inside the target's span from 100 to
          // 150.
          run("xdotool mousemove --window " + std::to_string(id) + " " + std::to_string(120 * f) + " " +
              std::to_string(120 * f) + " click 1");
          ++stage;
          return false;
        case 1:  // the click reached the frame under the pointer
          if (window.target.clicks == 0)
            return false;
          // 800 by 600 logical breaks the fixed ratio, so the window must settle at 800 by 800.
          run("xdotool windowsize " + std::to_string(id) + " " + std::to_string(800 * f) + " " +
              std::to_string(600 * f));
          ++stage;
          return false;
        case 2:  // a resize that breaks the ratio is mended
          if (window.width() != 800.0f || window.height() != 800.0f)
            return false;
          // 200 by 300 logical lies below the 400 minimum on both sides, so the window must settle
          // at 400 by 400.
          run("xdotool windowsize " + std::to_string(id) + " " + std::to_string(200 * f) + " " +
              std::to_string(300 * f));
          ++stage;
          return false;
        case 3:  // and one below the minimum too
          if (window.width() != 400.0f || window.height() != 400.0f)
            return false;
          // After the delete request the step is done. The loop itself ends once the window has
          // closed.
          client.sendDelete(id);
          ++stage;
          return true;
      }
      return true;
    });
    window.runEventLoop();

    EXPECT_FALSE(scenario.gaveUp) << "stuck at stage " << stage;
    EXPECT_FALSE(window.isShowing());
    // Checked straight after the loop, with no wait, so the unmapping must already have reached
    // the server.
    EXPECT_EQ(client.attributes(id).map_state, IsUnmapped) << "closing hides the window at once";
    EXPECT_EQ(mapped.width, 600 * f);
    EXPECT_EQ(mapped.height, 600 * f);
    EXPECT_EQ(mapped.map_state, IsViewable);
    EXPECT_EQ(wmName, "Cindervale Installer \xE2\x9C\x93");
    EXPECT_EQ(netName, "Cindervale Installer \xE2\x9C\x93");
    EXPECT_EQ(windowClass, "kv-test/Kv-test");
    EXPECT_EQ(pid, static_cast<long>(getpid()));
    // Passing one byte less than the buffer keeps a terminating zero even if the name is
    // truncated.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(machine, host);
    EXPECT_TRUE(supplied & PMinSize);
    EXPECT_EQ(hints.min_width, 400 * f);
    EXPECT_EQ(hints.min_height, 400 * f);
    EXPECT_TRUE(supplied & PAspect);
    // Equal numerator and denominator at both ends pin the ratio to a square.
    EXPECT_EQ(hints.min_aspect.x, hints.min_aspect.y);
    EXPECT_EQ(hints.max_aspect.x, hints.max_aspect.y);
    // A single xdotool click is one press and one release, so exactly one of each is expected.
    EXPECT_EQ(window.target.presses, 1);
    EXPECT_EQ(window.target.clicks, 1);
  }
}

TEST(Window, LoopRunsTimersAndDrawsNothingAtRest) {
  kvtest::XvfbServer server;
  ASSERT_TRUE(server.running()) << server.error();
  kvtest::ScopedEnv scale("KV_DISPLAY_SCALE", "1");
  TestWindow window;
  window.setWindowDimensions(visage::Dimension::logicalPixels(300), visage::Dimension::logicalPixels(300));
  window.show();

  // On its first firing it restarts at 7 ms from inside its own callback, then stops itself on its
  // fourth.
  struct Restarting : visage::EventTimer {
    int fires = 0;
    std::function<void()> done;
    void timerCallback() override {
      ++fires;
      if (fires == 1)
        startTimer(7);  // a new interval from inside the callback
      if (fires == 4) {
        stopTimer();
        done();
      }
    }
  };
  // Stops itself on its third firing.
  struct Stopping : visage::EventTimer {
    int fires = 0;
    std::function<void()> done;
    void timerCallback() override {
      if (++fires == 3) {
        stopTimer();
        done();
      }
    }
  };
  Restarting restarting;
  Stopping stopping;
  int drawsAtStart = -1;
  int finished = 0;
  // Only when both timers have finished is the window hidden, which ends the loop.
  auto done = [&] {
    if (++finished == 2)
      window.hide();
  };
  restarting.done = done;
  stopping.done = done;
  // The timers start once the window is mapped and drawn, after recording how many draws have
  // happened by then.
  Scenario start(window, [&] {
    if (!window.frameHost().isMapped() || window.draws == 0)
      return false;
    drawsAtStart = window.draws;
    restarting.startTimer(5);
    stopping.startTimer(3);
    return true;
  });
  window.runEventLoop();

  EXPECT_FALSE(start.gaveUp);
  EXPECT_EQ(restarting.fires, 4);
  EXPECT_EQ(stopping.fires, 3);
  EXPECT_FALSE(restarting.isTimerRunning());
  // Any draw after the start would have come from the timers alone, since nothing else changed.
  EXPECT_EQ(window.draws, drawsAtStart) << "running timers alone draw nothing";
}

// A dialog of another program holds the loop inside a timer; the stop descriptor that ends the
// loop must reach it, or a stop request waits for the dialog to close. The loop then ends too.
TEST(Window, AWaitInsideTheLoopSeesTheLoopsStopDescriptor) {
  kvtest::XvfbServer server;
  ASSERT_TRUE(server.running()) << server.error();
  int stop[2];
  // The read end becomes the loop's stop descriptor, and the test writes to the other end.
  ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
  TestWindow window;
  window.setWindowDimensions(visage::Dimension::logicalPixels(200), visage::Dimension::logicalPixels(200));
  window.setStopDescriptor(stop[0]);
  window.show();

  int seen = -2;
  bool woke = false;
  Scenario dialog(window, [&] {
    if (!window.frameHost().isMapped())
      return false;
    // Built inside a loop callback, the wait must report the running loop's stop descriptor.
    visage::ModalWait wait;
    seen = wait.stopDescriptor();
    (void)!write(stop[1], "s", 1);  // a stop signal while the "dialog" is up
    pollfd watched{seen, POLLIN, 0};
    // Waits up to 10 seconds. woke is only true if the descriptor became readable.
    woke = seen >= 0 && poll(&watched, 1, 10000) == 1;
    return true;
  });
  window.runEventLoop();

  EXPECT_FALSE(dialog.gaveUp) << "the loop went on after the stop";
  EXPECT_EQ(seen, stop[0]);
  EXPECT_TRUE(woke);
  EXPECT_FALSE(window.isShowing());
  // Once the loop has returned, a new wait reports -1.
  EXPECT_EQ(visage::ModalWait().stopDescriptor(), -1) << "no loop runs any more";
  close(stop[0]);
  close(stop[1]);
}

TEST(Window, LosingTheDisplayEndsTheLoop) {
  // Held by pointer so that the callback can kill the server while the loop runs.
  auto server = std::make_unique<kvtest::XvfbServer>();
  ASSERT_TRUE(server->running()) << server->error();
  TestWindow window;
  window.setWindowDimensions(visage::Dimension::logicalPixels(200), visage::Dimension::logicalPixels(200));
  window.show();
  Scenario killer(window, [&] {
    if (!window.frameHost().isMapped())
      return false;
    // The server dies while the loop is running, and the loop must notice and end.
    server->kill();
    return true;
  });
  window.runEventLoop();
  EXPECT_FALSE(killer.gaveUp);
  EXPECT_FALSE(window.isShowing());
  // After the loss, redraw, show and a second loop must each return without using the connection.
  window.redraw();  // nothing of the window may touch the dead connection
  window.show();
  window.runEventLoop();
}

TEST(Window, WithoutADisplayEverythingIsBuiltButNothingOpens) {
  // With DISPLAY unset no connection can be made, but the scale still comes from the environment.
  kvtest::ScopedEnv display("DISPLAY", std::nullopt);
  kvtest::ScopedEnv scale("KV_DISPLAY_SCALE", "1.5");
  TestWindow window;
  EXPECT_FALSE(window.hasDisplay());
  EXPECT_EQ(window.dpiScale(), 1.5f);
  window.setWindowDimensions(visage::Dimension::logicalPixels(600), visage::Dimension::logicalPixels(600));
  EXPECT_EQ(window.width(), 600.0f);
  // The target's 50 width shows that resized ran without a display.
  EXPECT_EQ(window.target.width(), 50.0f);
  window.show();
  EXPECT_FALSE(window.isShowing());
  // With nothing shown the loop returns at once, and no native window was ever made.
  window.runEventLoop();
  EXPECT_EQ(window.nativeHandle(), 0u);
}

}  // namespace
