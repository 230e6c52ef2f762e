#pragma once

#include <cairo.h>

#include <memory>
#include <vector>

#include "toolkit/Clock.h"
#include "toolkit/Frame.h"
#include "toolkit/Rect.h"

namespace visage {

class ThreadPool;

// What a window does for its tree of frames, apart from the native window itself: the display
// scale, the damaged areas waiting for a draw, drawing them, and routing the mouse (hit test,
// capture from press to release, enter and exit, the wheel bubbling up). The real window and the
// offscreen window of tests share it. The root frame must outlive the host or detach it by dying.
// Interface thread only.
class FrameHost {
 public:
  explicit FrameHost(Frame& root);
  ~FrameHost();
  FrameHost(const FrameHost&) = delete;
  FrameHost& operator=(const FrameHost&) = delete;

  Frame* root() const { return root_; }

  // Physical pixels per logical unit for the whole tree; frames whose scale changes get dpiChanged().
  void setDpiScale(float scale);
  float dpiScale() const { return scale_; }
  // The root's bounds in physical pixels.
  IntRect nativeBounds() const;

  // Whether the window can be seen at all; effects skip their work while it cannot.
  void setMapped(bool mapped) { mapped_ = mapped; }
  bool isMapped() const { return mapped_; }
  // Seconds since the host was made, from Clock.
  double windowSeconds() const;
  // Workers for per-pixel effects, made on first use; they live as long as the host.
  ThreadPool& threadPool();

  // Damage, in physical pixels of the window.
  void invalidate(const IntRect& rect);
  void invalidateAll();
  bool hasDamage() const { return !damage_.empty(); }
  // Draws every damaged area of the tree into `surface` (ARGB32, the window's size in physical
  // pixels), each cleared to opaque black first, and returns the areas drawn. Draws may ask for
  // new damage, which waits for the next call.
  std::vector<IntRect> render(cairo_surface_t* surface);

  // Mouse input at a position in logical window coordinates.
  void mouseMove(float x, float y);
  void mouseDown(float x, float y, int button);
  void mouseUp(float x, float y, int button);
  void mouseWheel(float x, float y, float deltaX, float deltaY);
  // The pointer left the window.
  void mouseLeave();
  // Ends a press whose release will never come (it was dropped): the frame that holds the pointer
  // gets a release far outside the window, which completes no click.
  void cancelPress();
  // Sends exit and enter when the frame under a still pointer changed since the last event
  // (a frame shown, hidden, moved, added or removed). The loop calls it at every tick.
  void refreshHover();

  Frame* hoveredFrame() const { return hovered_; }
  Frame* capturedFrame() const { return captured_; }
  // The frame that takes the mouse at (x, y) in logical window coordinates, or null.
  Frame* frameAt(float x, float y) const;

 private:
  friend class Frame;

  void rootDestroyed() { root_ = nullptr; }
  void forgetSubtree(const Frame* top);
  void treeChanged() { hoverStale_ = true; }
  void drawFrame(class Canvas& canvas, Frame& frame, double left, double top, const IntRect& clip);
  void updateHover(float x, float y);
  MouseEvent eventFor(const Frame& frame, float x, float y) const;

  Frame* root_;
  float scale_ = 1.0f;
  bool mapped_ = true;
  Clock::TimePoint created_;
  std::unique_ptr<ThreadPool> pool_;
  std::vector<IntRect> damage_;

  Frame* hovered_ = nullptr;
  Frame* captured_ = nullptr;
  int buttonsDown_ = 0;
  bool pointerInside_ = false;
  float pointerX_ = 0.0f;
  float pointerY_ = 0.0f;
  bool hoverStale_ = false;
};

// The top-left corner of a frame in logical window coordinates, summed from the root down (the
// same order the drawing uses, so positions agree to the last bit).
void windowPosition(const Frame& frame, double& left, double& top);
// A frame's physical bounds for its logical window position.
IntRect nativeRect(double left, double top, float width, float height, float scale);

}  // namespace visage
