#pragma once

#include <string>
#include <vector>

#include "toolkit/CallbackList.h"
#include "toolkit/MouseEvent.h"
#include "toolkit/Rect.h"

namespace visage {

class Canvas;
class FrameHost;

// A rectangle of the interface that draws itself and takes mouse events, in a tree of frames.
// Bounds are logical units in the parent's coordinates. A frame is drawn only where it overlaps
// its parent.
//
// Drawing order: a frame, then its children that are not on top, then its on-top children, each
// group in the order added. Mouse order: the visible on-top children first, last added first, then
// the other visible children, last added first; a child that contains the point offers it to its
// own children the same way and, when none takes it, takes it itself unless it ignores the mouse.
//
// A parent does not own its children. Frames are neither copied nor moved, so a child's address
// stays put while its parent points at it. Destroying a frame detaches it from its parent and
// orphans its children. Interface thread only.
class Frame {
 public:
  Frame() = default;
  explicit Frame(std::string name) : name_(std::move(name)) {}
  virtual ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  Frame(Frame&&) = delete;
  Frame& operator=(Frame&&) = delete;

  const std::string& name() const { return name_; }

  // A child already elsewhere in a tree is moved here; adding a frame to itself or to one of its
  // own descendants is refused.
  void addChild(Frame* child, bool visible = true);
  void removeChild(Frame* child);
  Frame* parent() const { return parent_; }
  const std::vector<Frame*>& children() const { return children_; }
  void setOnTop(bool onTop);
  bool isOnTop() const { return onTop_; }

  // Calls resized() when the bounds change, and on the first call whatever they are.
  void setBounds(float x, float y, float width, float height);
  float x() const { return x_; }
  float y() const { return y_; }
  float width() const { return width_; }
  float height() const { return height_; }

  void setVisible(bool visible);
  bool isVisible() const { return visible_; }
  // A hint that the frame covers all of its bounds with opaque pixels; lets hidden work be skipped.
  void setOpaque(bool opaque) { opaque_ = opaque; }
  bool isOpaque() const { return opaque_; }
  // ignore: the frame itself never takes the mouse. passToChildren: its children still may;
  // otherwise the whole subtree is passed over.
  void setIgnoresMouseEvents(bool ignore, bool passToChildren);
  bool ignoresMouseEvents() const { return ignoresMouse_; }
  bool passesMouseToChildren() const { return passToChildren_; }

  // Physical pixels per logical unit, set by the window for the whole tree.
  float dpiScale() const { return dpiScale_; }

  // Asks for a draw at the next frame tick. A draw may ask again, for the tick after.
  void redraw();
  // The same for the frame and everything inside it.
  void redrawAll();

  // What drawing the frame runs, in order. The first entry calls draw(); clearing the list drops it.
  CallbackList<Canvas&>& onDraw() { return onDraw_; }

  // The window this frame's tree is drawn in; null while the tree has none.
  FrameHost* host() const;
  // The frame's bounds in the window, physical pixels (whole pixels, as drawn).
  IntRect nativeBounds() const;
  // The part of nativeBounds() inside every ancestor; empty when hidden or outside.
  IntRect visibleNativeBounds() const;
  // True when the frame and all its ancestors are visible.
  bool isShowing() const;
  // True when a visible opaque frame drawn later (a sibling of this frame or of an ancestor) covers
  // all of this frame's visible part.
  bool isCoveredByOpaqueFrame() const;
  bool containsLocal(float x, float y) const { return x >= 0.0f && y >= 0.0f && x < width_ && y < height_; }

  virtual void draw(Canvas&) {}
  virtual void resized() {}
  virtual void dpiChanged() {}
  virtual void mouseEnter(const MouseEvent&) {}
  virtual void mouseExit(const MouseEvent&) {}
  virtual void mouseDown(const MouseEvent&) {}
  virtual void mouseUp(const MouseEvent&) {}
  virtual void mouseMove(const MouseEvent&) {}
  virtual void mouseDrag(const MouseEvent&) {}
  // Returns whether the frame used the wheel; an unused wheel goes on to the parent.
  virtual bool mouseWheel(const MouseEvent&) { return false; }

 protected:
  // Called when a child was added, removed, moved, resized, shown or hidden.
  virtual void childrenChanged() {}

 private:
  friend class FrameHost;

  void setDpiScaleTree(float scale);
  void invalidateVisible();
  void treeChanged();
  bool drawsBefore(const Frame* a, const Frame* b) const;

  std::string name_;
  Frame* parent_ = nullptr;
  FrameHost* host_ = nullptr;  // set on the root of a window's tree only
  std::vector<Frame*> children_;
  float x_ = 0.0f;
  float y_ = 0.0f;
  float width_ = 0.0f;
  float height_ = 0.0f;
  bool boundsSet_ = false;
  bool visible_ = true;
  bool onTop_ = false;
  bool opaque_ = false;
  bool ignoresMouse_ = false;
  bool passToChildren_ = true;
  float dpiScale_ = 1.0f;
  CallbackList<Canvas&> onDraw_ = defaultDrawList();

  CallbackList<Canvas&> defaultDrawList() {
    CallbackList<Canvas&> list;
    list.add([this](Canvas& canvas) { draw(canvas); });
    return list;
  }
};

}  // namespace visage
