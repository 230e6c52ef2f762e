#pragma once

#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

#include "toolkit/Rect.h"
#include "toolkit/X11Screen.h"

// Xlib's own types, declared here so that users of the window need not include Xlib.
struct _XDisplay;
struct _XGC;

namespace visage {

// One top-level X11 window drawn from a cairo image surface of its size, presented through shared
// memory when the server offers it (XPutImage otherwise). It owns its own display connection.
// A lost connection is noted (connectionLost()) instead of ending the process, and the window then
// touches the connection no more. Interface thread only.
class X11Window {
 public:
  struct Event {
    enum class Type {
      Exposed,
      Resized,
      Mapped,
      Unmapped,
      PointerMoved,
      ButtonPressed,
      ButtonReleased,
      WheelMoved,
      PointerLeft,
      CloseRequested,
    };
    Type type = Type::Exposed;
    IntRect area;  // Exposed
    int width = 0;  // Resized, physical pixels
    int height = 0;
    int x = 0;  // pointer events, physical pixels in the window
    int y = 0;
    int button = 0;
    float wheelX = 0.0f;  // notches; positive y is up
    float wheelY = 0.0f;
  };

  // Connects to the display that DISPLAY names; null when there is none or it is unusable (not a
  // 24-bit true-colour screen), with `problem` saying which, as in "DISPLAY is not set".
  static std::unique_ptr<X11Window> connect(std::string& problem);
  ~X11Window();
  X11Window(const X11Window&) = delete;
  X11Window& operator=(const X11Window&) = delete;

  // Xft.dpi / 96 from the display's resources; 1 when unknown.
  float displayScale() const;

  // Where a window about to open should keep to, and what the window manager will draw around
  // it (toolkit/X11Screen.h). Nothing once the connection is lost. The estimate may wait briefly
  // for the window manager's answer.
  IntRect workArea() const;
  FrameEstimate estimateFrame(FrameExtents& extents) const;
  // The work area within the monitor that holds the point (x, y) of the root window.
  IntRect workAreaAt(int x, int y) const;
  // Where the mapped window's inside lies on the root window, and the frame that the window
  // manager put around it; empty and NoWindowManager once the connection is lost.
  IntRect shownBounds() const;
  FrameEstimate shownFrame(FrameExtents& extents) const;

  // Makes the (unmapped) window once: its size, and where it asks to open (the top left of its
  // frame, which window managers keep to when a program names its position).
  void create(const IntRect& bounds);
  void setSize(int width, int height);
  // Moves the window (the top left of its frame to bounds.x0, bounds.y0) and resizes it.
  void setBounds(const IntRect& bounds);
  void setTitle(const std::string& title);
  // WM_CLASS: the instance and class names that taskbars group windows by.
  void setClass(const std::string& instance, const std::string& className);
  // Minimum size in physical pixels, and a fixed aspect ratio (aspectWidth : aspectHeight) unless
  // either part is 0.
  void setSizeHints(int minWidth, int minHeight, int aspectWidth, int aspectHeight);
  // Both wait until the server has carried out every request sent so far, so that what another
  // client asks afterwards finds the window as it was set up.
  void map();
  void unmap();
  bool exists() const { return window_ != 0; }
  unsigned long windowId() const { return window_; }

  // The connection's descriptor, for waiting.
  int fd() const;
  bool connectionLost() const { return lost_; }
  // Sends buffered requests; true when events wait in the queue already (no need to wait on fd).
  bool flushAndCheckQueued();
  // The next pending event, reading the connection without blocking; false when there is none.
  bool nextEvent(Event& event);
  // Drops the input (buttons, wheel, pointer motion, keys) that the server has sent for the window
  // so far, read or not.
  void dropPendingInput();

  // The drawing surface, the window's current size (made anew when the size changes).
  cairo_surface_t* surface(int width, int height);
  void present(const std::vector<IntRect>& areas);
  // Whether a surface of this size exists, holding what was last drawn.
  bool hasSurface(int width, int height) const;

 private:
  X11Window() = default;
  // _NET_WM_PID and WM_CLIENT_MACHINE, so that a window manager can offer to end a hung window.
  void setProcessIdentity();
  void destroySurface();
  static void connectionLostHandler(::_XDisplay* display, void* self);

  ::_XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
  ::_XGC* gc_ = nullptr;
  unsigned long deleteAtom_ = 0;
  unsigned long protocolsAtom_ = 0;
  IntRect created_;  // where the window asked to open
  bool lost_ = false;
  bool shmAvailable_ = false;

  // The image the surface draws into.
  struct Image;
  std::unique_ptr<Image> image_;
};

}  // namespace visage
