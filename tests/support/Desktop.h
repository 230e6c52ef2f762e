#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/TestProcess.h"
#include "support/TestSupport.h"

// Xlib's own type, declared here so that tests need not include Xlib beside GoogleTest.
struct _XDisplay;

// Helpers for tests that put a window on a desktop: a window manager, a panel, monitors. They use
// the toolkit's reading of the screen, so they live apart from the rest of the test support, in a
// library that only the toolkit's and the interface's tests link.
namespace kvtest {

// A real window manager (openbox) on the private Xvfb that $DISPLAY names, with its settings,
// cache and log in a folder of its own. It is stopped when the object goes.
class WindowManager {
 public:
  // Where it puts a new normal window, whatever position the window asks for, as window managers
  // that follow the focus or keep to the primary monitor do.
  enum class Corner { TopLeft, BottomRight };
  // With `forcedMonitor` n (from 1, in the window manager's order of monitors), every new normal
  // window goes into that corner of monitor n; 0 leaves placement to the window manager.
  explicit WindowManager(int forcedMonitor = 0, Corner corner = Corner::TopLeft);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // True once it manages the screen and publishes its work area; `error` says why not.
  bool running() const { return running_; }
  const std::string& error() const { return error_; }

 private:
  TempDir home_;
  std::unique_ptr<TestProcess> process_;
  bool running_ = false;
  std::string error_;
};

// A panel along the top edge of the screen, `height` pixels tall, that asks the window manager to
// keep windows clear of it (a dock window with a strut), as a desktop's top bar does. Made while
// a WindowManager runs, it waits until the work area leaves it out.
class DockPanel {
 public:
  explicit DockPanel(int height);
  ~DockPanel();
  DockPanel(const DockPanel&) = delete;
  DockPanel& operator=(const DockPanel&) = delete;

  bool shown() const { return shown_; }

 private:
  ::_XDisplay* display_ = nullptr;
  bool shown_ = false;
};

// One monitor of the screen, in pixels of the root window.
struct MonitorPlace {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool primary = false;
};

// Splits the screen of the Xvfb that $DISPLAY names into these monitors (RandR 1.5), in this
// order; the first keeps the server's one output. False, with `error` saying why, when the server
// does not list exactly these afterwards.
bool setMonitors(const std::vector<MonitorPlace>& monitors, std::string& error);

}  // namespace kvtest
