#include "toolkit/ScrollableFrame.h"

#include <algorithm>

#include "toolkit/Canvas.h"

namespace visage {
namespace {

// One wheel notch scrolls this share of the view.
constexpr float kWheelStep = 0.15f;

}  // namespace

ScrollBar::ScrollBar() {
  setIgnoresMouseEvents(true, false);
}

void ScrollBar::setRange(float viewHeight, float contentHeight, float position) {
  viewHeight_ = viewHeight;
  contentHeight_ = contentHeight;
  position_ = position;
  setIgnoresMouseEvents(maxPosition() <= 0.0f, false);
  redraw();
}

float ScrollBar::thumbLength() const {
  if (contentHeight_ <= 0.0f)
    return height();
  return std::clamp(height() * viewHeight_ / contentHeight_, std::min(2.0f * width(), height()), height());
}

float ScrollBar::thumbTop() const {
  const float travel = height() - thumbLength();
  return maxPosition() > 0.0f ? travel * position_ / maxPosition() : 0.0f;
}

void ScrollBar::draw(Canvas& canvas) {
  if (maxPosition() <= 0.0f)
    return;
  canvas.setColor(hovered_ || dragging_ ? 0x80FFFFFFu : 0x4DFFFFFFu);
  canvas.roundedRectangle(0.0f, thumbTop(), width(), thumbLength(), width() / 2.0f);
}

void ScrollBar::mouseEnter(const MouseEvent&) {
  hovered_ = true;
  redraw();
}

void ScrollBar::mouseExit(const MouseEvent&) {
  hovered_ = false;
  redraw();
}

void ScrollBar::mouseDown(const MouseEvent& e) {
  if (e.button != 1 || maxPosition() <= 0.0f)
    return;
  dragging_ = true;
  const float top = thumbTop();
  if (e.y >= top && e.y < top + thumbLength()) {
    grabOffset_ = e.y - top;
    redraw();
    return;
  }
  grabOffset_ = thumbLength() / 2.0f;
  dragTo(e.y);
}

void ScrollBar::mouseDrag(const MouseEvent& e) {
  if (dragging_)
    dragTo(e.y);
}

void ScrollBar::mouseUp(const MouseEvent& e) {
  if (e.button == 1) {
    dragging_ = false;
    redraw();
  }
}

void ScrollBar::dragTo(float y) {
  const float travel = height() - thumbLength();
  const float position = travel > 0.0f ? (y - grabOffset_) / travel * maxPosition() : 0.0f;
  if (onScroll)
    onScroll(std::clamp(position, 0.0f, maxPosition()));  // may change our range: read nothing after
}

ScrollableFrame::ScrollableFrame(std::string name) : Frame(std::move(name)), container_(*this) {
  addChild(&container_);
  addChild(&bar_);
  bar_.setOnTop(true);
  bar_.onScroll = [this](float position) { setScrollPosition(position); };
}

ScrollableFrame::~ScrollableFrame() = default;

float ScrollableFrame::maxScrollPosition() const {
  return std::max(0.0f, contentHeight_ - height());
}

void ScrollableFrame::setScrollPosition(float position) {
  position = std::clamp(position, 0.0f, maxScrollPosition());
  if (position == position_)
    return;
  position_ = position;
  placeContainer();
}

void ScrollableFrame::resized() {
  updateRange();
}

bool ScrollableFrame::mouseWheel(const MouseEvent& e) {
  if (maxScrollPosition() <= 0.0f || e.wheelDeltaY == 0.0f)
    return false;
  setScrollPosition(position_ - e.wheelDeltaY * kWheelStep * height());
  return true;
}

void ScrollableFrame::updateRange() {
  float bottom = 0.0f;
  for (const Frame* child : container_.children()) {
    if (child->isVisible())
      bottom = std::max(bottom, child->y() + child->height());
  }
  contentHeight_ = bottom;
  position_ = std::clamp(position_, 0.0f, maxScrollPosition());
  placeContainer();
}

void ScrollableFrame::placeContainer() {
  container_.setBounds(0.0f, -position_, width(), std::max(height(), contentHeight_));
  bar_.setRange(height(), contentHeight_, position_);
}

}  // namespace visage
