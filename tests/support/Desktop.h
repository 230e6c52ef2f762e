#pragma once

#include <memory>
#include <string>

#include "support/TestProcess.h"
#include "support/TestSupport.h"

// Xlib's own type, declared here so that tests need not include Xlib beside GoogleTest.
struct _XDisplay;

namespace kvtest {

// A real window manager (openbox) on the private Xvfb that $DISPLAY names, with its settings,
// cache and log in a folder of its own. It is stopped when the object goes.
class WindowManager {
 public:
  WindowManager();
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

}  // namespace kvtest
