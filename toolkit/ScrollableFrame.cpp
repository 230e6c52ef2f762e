/*
 * Scrolls a container of children inside the frame: updateRange measures the content,
 * setScrollPosition clamps a position, and placeContainer moves the container up by it and keeps
 * the bar in step.
 */
#include "toolkit/ScrollableFrame.h"

#include <algorithm>

namespace visage {
namespace {

// One wheel notch scrolls this share of the view.
constexpr float kWheelStep = 0.15f;

}  // namespace

ScrollableFrame::ScrollableFrame(std::string name) : Frame(std::move(name)), container_(*this) {
  addChild(&container_);
  addChild(&bar_);
  bar_.setOnTop(true);
  // Bar drags come back through setScrollPosition, so they are clamped like wheel scrolls.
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
  // A notch of 1 on a 400-high frame moves 60 units; positive deltas move toward the top.
  setScrollPosition(position_ - e.wheelDeltaY * kWheelStep * height());
  return true;
}

void ScrollableFrame::updateRange() {
  float bottom = 0.0f;
  // Content ends at the lowest visible child's bottom edge; hidden children do not count.
  for (const Frame* child : container_.children()) {
    if (child->isVisible())
      bottom = std::max(bottom, child->y() + child->height());
  }
  contentHeight_ = bottom;
  // Shrinking content can leave the old position past the end.
  position_ = std::clamp(position_, 0.0f, maxScrollPosition());
  placeContainer();
}

void ScrollableFrame::placeContainer() {
  // At least as tall as the frame, so the container covers it when the content is short.
  container_.setBounds(0.0f, -position_, width(), std::max(height(), contentHeight_));
  bar_.setRange(height(), contentHeight_, position_);
}

}  // namespace visage
