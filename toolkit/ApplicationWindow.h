#pragma once

#include <memory>
#include <optional>
#include <string>

#include "toolkit/Frame.h"
#include "toolkit/FrameHost.h"
#include "toolkit/X11Screen.h"

namespace visage {

class X11Window;

// A length for window sizes.
struct Dimension {
  float logical = 0.0f;
  static Dimension logicalPixels(float value) { return {value}; }
};

// A width and height in logical pixels.
struct LogicalSize {
  float width = 0.0f;
  float height = 0.0f;
};

// The whole logical pixels in `logical`, a length that came from whole physical pixels divided
// by the scale in floats and so may come out a hair short (1080 / 2 as 539.99997): a small lift
// keeps it whole, too small to round a window's physical size past the length.
float wholeLogicalPixels(float logical);

// The frame at the root of a window, with the window's size rules: a minimum size and an optional
// fixed aspect ratio, which the window applies when it is shown and while the user resizes it.
class ApplicationEditor : public Frame {
 public:
  ApplicationEditor() = default;
  ~ApplicationEditor() override = default;

  // True holds the width-to-height ratio of this moment (1 while the size is unknown).
  void setFixedAspectRatio(bool fixed);
  bool isFixedAspectRatio() const { return fixedAspect_; }
  float aspectRatio() const { return aspectRatio_; }
  // Logical pixels.
  void setMinimumDimensions(float width, float height);
  float minimumWidth() const { return minimumWidth_; }
  float minimumHeight() const { return minimumHeight_; }

 private:
  bool fixedAspect_ = false;
  float aspectRatio_ = 1.0f;
  float minimumWidth_ = 0.0f;
  float minimumHeight_ = 0.0f;
};

// The application's window. Made without a display (no DISPLAY, or an unusable one), everything
// is still built and laid out, show() opens nothing and runEventLoop() returns at once.
//
// The loop, on the interface thread: X events, then at each frame tick (at most 60 per second)
// the due timers and a draw of what asked for one. At rest (nothing asked to be drawn and no timer
// running) it sleeps until the next X event. Closing the window through the window manager hides
// it at once and ends the loop; so does losing the display connection.
class ApplicationWindow : public ApplicationEditor {
 public:
  ApplicationWindow();
  ~ApplicationWindow() override;

  void setTitle(std::string title);
  const std::string& title() const { return title_; }
  // The names that taskbars group the window by (WM_CLASS): by custom the program's name as the
  // instance and the same capitalised as the class. Unset, the window has none.
  void setWindowClass(std::string instance, std::string className);
  // Lays the root frame out at this size at once; the native window follows when shown.
  void setWindowDimensions(Dimension width, Dimension height);
  // The largest content the window can have where it opens: the work area of the monitor under
  // the pointer less the frame that the window manager draws around it. {0, 0} without a display.
  // It may wait briefly for the window manager's answer, which the window keeps for show().
  LogicalSize availableSize();
  // The first show() asks to open the window centred in that work area. Once it is on screen, a
  // window that does not fit the work area of the monitor that holds its centre (a window manager
  // may open it on another monitor) is made smaller once, to fit there: whole logical pixels, its
  // aspect ratio held when fixed, never below the minimum size. When show() returns, the server
  // has the window, its title and hints and the request to map it.
  void show();
  void hide();
  bool isShowing() const { return showing_; }
  // Runs until no window is showing; returns at once when none is.
  void runEventLoop();
  // The loop also ends, as when the window is closed, once `fd` is readable (-1: none); a dialog
  // that holds the loop meanwhile learns of it through ModalWait::stopDescriptor. The descriptor
  // stays the caller's and must stay open while the loop runs.
  void setStopDescriptor(int fd) { stopFd_ = fd; }

  FrameHost& frameHost() { return host_; }
  // Whether a display connection exists (false: headless).
  bool hasDisplay() const { return native_ != nullptr; }
  // Why there is none, as in "DISPLAY is not set" or "could not connect to :5"; empty with one.
  const std::string& displayProblem() const { return displayProblem_; }
  // The X window id; 0 before show() or without a display.
  unsigned long nativeHandle() const;

 private:
  void handleEvents();
  // After a dialog of another program held the interface thread (ModalWait), drops the input that
  // reached the window meanwhile.
  void dropInputAfterModalWait();
  void applyNativeSize(int width, int height);
  void fitWhereShown();
  // Where the window opens, asked once.
  struct Opening {
    IntRect workArea;
    FrameExtents frame;  // what the window manager draws around the window, or is taken to
  };
  const Opening& opening();
  void drawFrame();
  void updateSizeHints();

  FrameHost host_;
  std::string displayProblem_;
  std::unique_ptr<X11Window> native_;
  std::string title_;
  std::string classInstance_;
  std::string className_;
  bool showing_ = false;
  int stopFd_ = -1;
  int nativeWidth_ = 0;
  int nativeHeight_ = 0;
  unsigned long modalWaitsSeen_ = 0;
  int correctedWidth_ = -1;  // the size last asked for to hold the aspect ratio
  int correctedHeight_ = -1;
  std::optional<Opening> opening_;
  bool fittedWhereShown_ = false;
};

}  // namespace visage
