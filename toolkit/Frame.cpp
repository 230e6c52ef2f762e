/*
 * Maintains the frame tree. Adding, removing, bounds, visibility and order changes damage the
 * frame's visible window area and tell the host the tree changed, so hover is recomputed later.
 * Geometry comes from walking parent pointers to the root, summing logical offsets and rounding to
 * physical pixels with nativeRect. Only the root holds the host pointer, so host() climbs to find
 * it, and a detached subtree reports no damage.
 */
#include "toolkit/Frame.h"

#include <algorithm>

#include "toolkit/FrameHost.h"

namespace visage {

Frame::~Frame() {
  // Damage and forgetting run while the frame is still attached, since both find the host through
  // the parent chain. Hover and capture inside this frame are cleared before their pointers would
  // dangle.
  if (parent_) {
    // The parent is told nothing: it may itself be half destroyed (its members going first).
    invalidateVisible();
    if (FrameHost* owner = host())
      owner->forgetSubtree(this);
    auto& siblings = parent_->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    if (FrameHost* owner = parent_->host())
      owner->treeChanged();
    parent_ = nullptr;
  }
  if (host_) {
    host_->forgetSubtree(this);
    host_->rootDestroyed();
  }
  // Each child becomes the root of its own detached tree, with no host.
  for (Frame* child : children_)
    child->parent_ = nullptr;
}

void Frame::addChild(Frame* child, bool visible) {
  if (!child)
    return;
  // Walks from this frame up to the root. Meeting the child there means it is this frame or an
  // ancestor, and adding it would make a cycle.
  for (const Frame* f = this; f; f = f->parent_) {
    if (f == child)
      return;
  }
  // Removing it first damages its old area and clears hover and capture that pointed into it.
  if (child->parent_)
    child->parent_->removeChild(child);
  child->visible_ = visible;
  child->parent_ = this;
  children_.push_back(child);
  // The subtree takes this frame's scale before the damage, so its area is measured in this
  // window's pixels.
  child->setDpiScaleTree(dpiScale_);
  child->invalidateVisible();
  treeChanged();
  childrenChanged();
}

void Frame::removeChild(Frame* child) {
  auto found = std::find(children_.begin(), children_.end(), child);
  if (found == children_.end())
    return;
  child->invalidateVisible();
  if (FrameHost* owner = host())
    owner->forgetSubtree(child);
  children_.erase(found);
  child->parent_ = nullptr;
  treeChanged();
  childrenChanged();
}

void Frame::setOnTop(bool onTop) {
  if (onTop_ == onTop)
    return;
  onTop_ = onTop;
  invalidateVisible();
  treeChanged();
}

void Frame::setBounds(float x, float y, float width, float height) {
  // boundsSet_ lets the first call through even when the bounds equal the zero defaults, so
  // resized() always runs once.
  if (boundsSet_ && x == x_ && y == y_ && width == width_ && height == height_)
    return;
  // Damaging before and after the change repaints both the area the frame left and the one it now
  // covers.
  invalidateVisible();
  x_ = x;
  y_ = y;
  width_ = width;
  height_ = height;
  boundsSet_ = true;
  invalidateVisible();
  treeChanged();
  if (parent_)
    parent_->childrenChanged();
  resized();
}

void Frame::setVisible(bool visible) {
  if (visible_ == visible)
    return;
  // A hidden frame has empty visible bounds, so the area is damaged on whichever side of the
  // change the frame is shown.
  if (visible_)
    invalidateVisible();
  visible_ = visible;
  if (visible_)
    invalidateVisible();
  treeChanged();
  if (parent_)
    parent_->childrenChanged();
}

void Frame::setIgnoresMouseEvents(bool ignore, bool passToChildren) {
  ignoresMouse_ = ignore;
  passToChildren_ = passToChildren;
  treeChanged();
}

void Frame::redraw() {
  invalidateVisible();
}

void Frame::redrawAll() {
  invalidateVisible();
}

FrameHost* Frame::host() const {
  const Frame* top = this;
  while (top->parent_)
    top = top->parent_;
  return top->host_;
}

IntRect Frame::nativeBounds() const {
  double left = 0.0;
  double top = 0.0;
  windowPosition(*this, left, top);
  return nativeRect(left, top, width_, height_, dpiScale_);
}

IntRect Frame::visibleNativeBounds() const {
  std::vector<const Frame*> chain;
  for (const Frame* f = this; f; f = f->parent_) {
    if (!f->visible_)
      return {};
    chain.push_back(f);
  }
  double left = 0.0;
  double top = 0.0;
  IntRect visible;
  bool first = true;
  // From the root down, each rectangle is intersected with the ones above it. For example, at
  // scale 1 a child at x 50 and width 100, inside a root 120 wide, keeps 50 to 120.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    left += (*it)->x_;
    top += (*it)->y_;
    const IntRect bounds = nativeRect(left, top, (*it)->width_, (*it)->height_, dpiScale_);
    visible = first ? bounds : visible.intersection(bounds);
    first = false;
  }
  return visible.isEmpty() ? IntRect{} : visible;
}

bool Frame::isShowing() const {
  for (const Frame* f = this; f; f = f->parent_) {
    if (!f->visible_)
      return false;
  }
  return true;
}

bool Frame::drawsBefore(const Frame* a, const Frame* b) const {
  if (a->onTop_ != b->onTop_)
    return !a->onTop_;
  // Inside the same on-top group, the frame earlier in children_ draws first. Both frames must be
  // children of this one.
  auto indexOf = [this](const Frame* f) { return std::find(children_.begin(), children_.end(), f); };
  return indexOf(a) < indexOf(b);
}

bool Frame::isCoveredByOpaqueFrame() const {
  const IntRect visible = visibleNativeBounds();
  if (visible.isEmpty())
    return true;
  for (const Frame* f = this; f->parent_; f = f->parent_) {
    const Frame* parent = f->parent_;
    for (const Frame* sibling : parent->children_) {
      // Only visible opaque siblings drawn after f can cover it. The check repeats at each
      // ancestor level, since a sibling of an ancestor can also cover this frame.
      if (sibling == f || !sibling->visible_ || !sibling->opaque_ || !parent->drawsBefore(f, sibling))
        continue;
      if (sibling->nativeBounds().contains(visible))
        return true;
    }
  }
  return false;
}

void Frame::setDpiScaleTree(float scale) {
  const bool changed = dpiScale_ != scale;
  dpiScale_ = scale;
  for (Frame* child : children_)
    child->setDpiScaleTree(scale);
  if (changed)
    dpiChanged();
}

void Frame::invalidateVisible() {
  FrameHost* owner = host();
  if (!owner)
    return;
  const IntRect visible = visibleNativeBounds();
  if (!visible.isEmpty())
    owner->invalidate(visible);
}

void Frame::treeChanged() {
  if (FrameHost* owner = host())
    owner->treeChanged();
}

}  // namespace visage
