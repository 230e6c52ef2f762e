/*
 * Does a window's work for its frame tree. Damage is collected as rectangles in physical pixels,
 * and render draws each area by walking the tree with clips. Mouse input is routed with hover,
 * capture and wheel bubbling. Frames report to the host through invalidate, treeChanged and
 * forgetSubtree. Capture starts at the first press and ends when the last tracked button is
 * released. Frame handlers may destroy frames, so the code reads hovered_ and captured_ again
 * after each callback rather than trusting earlier copies.
 */
#include "toolkit/FrameHost.h"

#include <cmath>

#include "toolkit/Canvas.h"
#include "toolkit/ThreadPool.h"

namespace visage {
namespace {

constexpr std::size_t kMaxDamageRects = 8;

// The test includes both edges, so rectangles that only share an edge or a corner count as
// touching and get merged.
bool touches(const IntRect& a, const IntRect& b) {
  return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

// True when frame is top or any descendant of it; a null frame gives false.
bool isInside(const Frame* frame, const Frame* top) {
  for (; frame; frame = frame->parent()) {
    if (frame == top)
      return true;
  }
  return false;
}

}  // namespace

// The chain is collected from the frame up to the root and then summed from the root down.
void windowPosition(const Frame& frame, double& left, double& top) {
  std::vector<const Frame*> chain;
  for (const Frame* f = &frame; f; f = f->parent())
    chain.push_back(f);
  left = 0.0;
  top = 0.0;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    left += (*it)->x();
    top += (*it)->y();
  }
}

// Each edge is rounded on its own, so frames that meet in logical units also meet in pixels, with
// no gap. For example, left 10.3 and width 20 at scale 1.5 give x0 = lround(15.45) = 15 and x1 =
// lround(45.45) = 45.
IntRect nativeRect(double left, double top, float width, float height, float scale) {
  return {static_cast<int>(std::lround(left * scale)), static_cast<int>(std::lround(top * scale)),
          static_cast<int>(std::lround((left + width) * scale)), static_cast<int>(std::lround((top + height) * scale))};
}

FrameHost::FrameHost(Frame& root) : root_(&root), created_(Clock::now()) {
  root.host_ = this;
  scale_ = root.dpiScale();
}

FrameHost::~FrameHost() {
  if (root_)
    root_->host_ = nullptr;
}

void FrameHost::setDpiScale(float scale) {
  // Zero, negative and NaN scales all become 1.
  if (!(scale > 0.0f))
    scale = 1.0f;
  scale_ = scale;
  if (root_)
    root_->setDpiScaleTree(scale);
  // Every pixel position moves with the scale, so the whole window is damaged.
  invalidateAll();
}

IntRect FrameHost::nativeBounds() const {
  if (!root_)
    return {};
  return nativeRect(root_->x(), root_->y(), root_->width(), root_->height(), scale_);
}

double FrameHost::windowSeconds() const {
  return std::chrono::duration<double>(Clock::now() - created_).count();
}

ThreadPool& FrameHost::threadPool() {
  if (!pool_)
    pool_ = std::make_unique<ThreadPool>(ThreadPool::defaultWorkers());
  return *pool_;
}

void FrameHost::invalidate(const IntRect& area) {
  // Damage outside the root is dropped, and nothing is stored for it.
  IntRect rect = area.intersection(nativeBounds());
  if (rect.isEmpty())
    return;
  // Keep a few disjoint rectangles: merging what touches costs little overdraw and keeps the
  // number of passes over the tree small.
  bool merged = true;
  // The scan restarts after each merge, because the grown rectangle may now touch one it passed.
  // The loop ends when nothing in the list touches it, which keeps the list disjoint.
  while (merged) {
    merged = false;
    for (std::size_t i = 0; i < damage_.size(); ++i) {
      if (touches(damage_[i], rect)) {
        rect = rect.united(damage_[i]);
        damage_.erase(damage_.begin() + static_cast<std::ptrdiff_t>(i));
        merged = true;
        break;
      }
    }
  }
  damage_.push_back(rect);
  // A ninth rectangle collapses the whole list into a single bounding box.
  if (damage_.size() > kMaxDamageRects) {
    IntRect all = damage_.front();
    for (const IntRect& r : damage_)
      all = all.united(r);
    damage_.assign(1, all);
  }
}

void FrameHost::invalidateAll() {
  // The list is cleared first, so the single full rectangle replaces any stored pieces.
  damage_.clear();
  invalidate(nativeBounds());
}

std::vector<IntRect> FrameHost::render(cairo_surface_t* surface) {
  std::vector<IntRect> areas;
  // Taking the list before drawing leaves damage_ empty, so damage that draws ask for waits there
  // for the next call.
  areas.swap(damage_);
  if (!root_ || areas.empty())
    return areas;
  const IntRect surfaceRect{0, 0, cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface)};
  // Pixels are written directly here, so cairo is flushed before and told afterwards which bytes
  // changed.
  cairo_surface_flush(surface);
  auto* pixels = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(surface));
  // The stride is in bytes, so dividing by 4 gives 32-bit pixels per row.
  const int stride = cairo_image_surface_get_stride(surface) / 4;
  for (IntRect& area : areas) {
    area = area.intersection(surfaceRect);
    if (area.isEmpty())
      continue;  // wholly outside a surface smaller than the root: x1 may lie before x0
    for (int y = area.y0; y < area.y1; ++y)
      std::fill(pixels + static_cast<std::ptrdiff_t>(y) * stride + area.x0,
                pixels + static_cast<std::ptrdiff_t>(y) * stride + area.x1, 0xFF000000u);
  }
  cairo_surface_mark_dirty(surface);

  // Each area redraws the whole visible tree, clipped to that area.
  Canvas canvas(surface, scale_);
  for (const IntRect& area : areas) {
    if (!area.isEmpty() && root_->isVisible())
      drawFrame(canvas, *root_, root_->x(), root_->y(), area);
  }
  cairo_surface_flush(surface);
  // Areas that clipping left empty are not reported as drawn.
  std::erase_if(areas, [](const IntRect& r) { return r.isEmpty(); });
  return areas;
}

void FrameHost::drawFrame(Canvas& canvas, Frame& frame, double left, double top, const IntRect& clip) {
  // The frame's draw is clipped to where its bounds overlap the visible part of its parent, and
  // that overlap becomes the clip for its children.
  const IntRect bounds = nativeRect(left, top, frame.width(), frame.height(), scale_);
  const IntRect visible = bounds.intersection(clip);
  if (visible.isEmpty())
    return;
  canvas.beginFrame(bounds.x0, bounds.y0, visible);
  frame.onDraw().callback(canvas);
  canvas.endFrame();
  // Children that are not on top draw first, then on-top ones, each in insertion order, so later
  // frames paint over earlier ones.
  for (bool onTop : {false, true}) {
    for (std::size_t i = 0; i < frame.children_.size(); ++i) {
      Frame* child = frame.children_[i];
      if (child->onTop_ == onTop && child->visible_)
        drawFrame(canvas, *child, left + child->x(), top + child->y(), visible);
    }
  }
}

namespace {

// The search runs in reverse drawing order, so the frame painted topmost under the point wins. x
// and y are relative to frame and are shifted into each child's coordinates.
Frame* hitTest(Frame& frame, float x, float y) {
  if (frame.ignoresMouseEvents() && !frame.passesMouseToChildren())
    return nullptr;
  const auto& children = frame.children();
  for (bool onTop : {true, false}) {
    for (std::size_t i = children.size(); i-- > 0;) {
      Frame* child = children[i];
      if (child->isOnTop() != onTop || !child->isVisible())
        continue;
      const float localX = x - child->x();
      const float localY = y - child->y();
      if (!child->containsLocal(localX, localY))
        continue;
      if (Frame* found = hitTest(*child, localX, localY))
        return found;
    }
  }
  // When no child takes the point, the frame takes it itself. A frame that ignores the mouse
  // returns null instead, and the caller goes on to its next candidate.
  return frame.ignoresMouseEvents() ? nullptr : &frame;
}

}  // namespace

Frame* FrameHost::frameAt(float x, float y) const {
  if (!root_ || !root_->isVisible())
    return nullptr;
  const float localX = x - root_->x();
  const float localY = y - root_->y();
  if (!root_->containsLocal(localX, localY))
    return nullptr;
  return hitTest(*root_, localX, localY);
}

// x and y are logical window coordinates; the event carries them both as given and relative to the
// frame's top-left corner.
MouseEvent FrameHost::eventFor(const Frame& frame, float x, float y) const {
  double left = 0.0;
  double top = 0.0;
  windowPosition(frame, left, top);
  MouseEvent event;
  event.x = static_cast<float>(x - left);
  event.y = static_cast<float>(y - top);
  event.windowX = x;
  event.windowY = y;
  event.anyButtonDown = buttonsDown_ != 0;
  return event;
}

void FrameHost::updateHover(float x, float y) {
  Frame* target = frameAt(x, y);
  if (target == hovered_)
    return;
  Frame* old = hovered_;
  hovered_ = target;
  if (old)
    old->mouseExit(eventFor(*old, x, y));  // may destroy frames: forgetSubtree keeps hovered_ honest
  // The enter is sent only if the exit handler left hovered_ on this target.
  if (target && hovered_ == target)
    target->mouseEnter(eventFor(*target, x, y));
}

void FrameHost::mouseMove(float x, float y) {
  pointerX_ = x;
  pointerY_ = y;
  pointerInside_ = true;
  // While a frame holds the capture, moves reach only that frame, as drags, and hover stays fixed
  // until release.
  if (captured_) {
    captured_->mouseDrag(eventFor(*captured_, x, y));
    return;
  }
  hoverStale_ = false;
  updateHover(x, y);
  if (hovered_)
    hovered_->mouseMove(eventFor(*hovered_, x, y));
}

void FrameHost::mouseDown(float x, float y, int button) {
  pointerX_ = x;
  pointerY_ = y;
  pointerInside_ = true;
  // Only a press with no tracked button down picks the target. Later presses go to the frame
  // already captured.
  if (buttonsDown_ == 0) {
    hoverStale_ = false;
    updateHover(x, y);
    captured_ = hovered_;
  }
  // Buttons 1 to 30 are recorded in the mask. Other buttons still reach the frame but leave the
  // mask unchanged.
  if (button > 0 && button < 31)
    buttonsDown_ |= 1 << button;
  if (captured_) {
    MouseEvent event = eventFor(*captured_, x, y);
    event.button = button;
    captured_->mouseDown(event);
  }
}

void FrameHost::mouseUp(float x, float y, int button) {
  pointerX_ = x;
  pointerY_ = y;
  if (button > 0 && button < 31)
    buttonsDown_ &= ~(1 << button);
  // The target is copied before the capture is cleared, so the release still reaches the frame
  // that got the press.
  Frame* target = captured_;
  if (buttonsDown_ == 0)
    captured_ = nullptr;
  if (target) {
    MouseEvent event = eventFor(*target, x, y);
    event.button = button;
    target->mouseUp(event);  // may destroy the target: nothing of it is touched afterwards
  }
  // After the last release, hover is recomputed, since the pointer may now rest over another
  // frame. If the pointer left the window during the press, the exit that mouseLeave held back is
  // sent here.
  if (!captured_) {
    hoverStale_ = false;
    if (pointerInside_)
      updateHover(pointerX_, pointerY_);
    else if (Frame* old = hovered_) {
      hovered_ = nullptr;
      old->mouseExit(eventFor(*old, pointerX_, pointerY_));
    }
  }
}

void FrameHost::cancelPress() {
  Frame* target = captured_;
  const int buttons = buttonsDown_;
  captured_ = nullptr;
  buttonsDown_ = 0;
  hoverStale_ = true;
  if (!target)
    return;
  // The release reports the lowest button that was held, counting from 1.
  int button = 1;
  while (button < 30 && !(buttons & (1 << button)))
    ++button;
  constexpr float kFarAway = -1.0e6f;
  // The position lies far outside every frame, so a handler that checks containment sees no click.
  MouseEvent event = eventFor(*target, kFarAway, kFarAway);
  event.button = button;
  target->mouseUp(event);  // may destroy the target
}

void FrameHost::mouseWheel(float x, float y, float deltaX, float deltaY) {
  pointerX_ = x;
  pointerY_ = y;
  pointerInside_ = true;
  // The wheel bubbles from the captured frame, or else from the frame under the pointer, up
  // through the parents until one uses it. next is read before the handler runs, because the
  // handler may destroy frame.
  for (Frame* frame = captured_ ? captured_ : frameAt(x, y); frame;) {
    Frame* next = frame->parent();
    MouseEvent event = eventFor(*frame, x, y);
    event.wheelDeltaX = deltaX;
    event.wheelDeltaY = deltaY;
    if (frame->mouseWheel(event))
      break;
    frame = next;
  }
}

void FrameHost::mouseLeave() {
  pointerInside_ = false;
  // While a frame holds the capture, the exit waits for the release in mouseUp.
  if (captured_ || !hovered_)
    return;
  Frame* old = hovered_;
  hovered_ = nullptr;
  old->mouseExit(eventFor(*old, pointerX_, pointerY_));
}

void FrameHost::refreshHover() {
  if (!hoverStale_)
    return;
  hoverStale_ = false;
  if (pointerInside_ && !captured_)
    updateHover(pointerX_, pointerY_);
}

// Runs before a subtree is detached or destroyed. It clears hover and capture that point into the
// subtree without sending exit, and marks hover stale so refreshHover later enters whatever frame
// is now under the pointer.
void FrameHost::forgetSubtree(const Frame* top) {
  if (isInside(hovered_, top))
    hovered_ = nullptr;
  if (isInside(captured_, top))
    captured_ = nullptr;
  hoverStale_ = true;
}

}  // namespace visage
