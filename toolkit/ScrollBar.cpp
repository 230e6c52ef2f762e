/*
 * Scroll bar geometry and input: the thumb's size and place follow from the range setRange stores,
 * and drags turn back into positions passed to onScroll.
 */
#include "toolkit/ScrollBar.h"

#include <algorithm>

#include "toolkit/Canvas.h"

namespace visage {

ScrollBar::ScrollBar() {
  // Takes no mouse input until setRange gives it something to scroll.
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
  // The thumb is the viewed share of the track, no shorter than twice the width unless the track
  // is: a 200-high, 8-wide bar over 100 of 400 units gets 50; over 100 of 10000, 16.
  return std::clamp(height() * viewHeight_ / contentHeight_, std::min(2.0f * width(), height()), height());
}

float ScrollBar::thumbTop() const {
  const float travel = height() - thumbLength();
  // Position 0 puts the thumb at the top, the largest position at the end of its travel.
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
  // A press on the track grabs the thumb by its middle, so the thumb jumps to centre on the press.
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
  // The inverse of thumbTop, keeping the grab point under the pointer.
  const float position = travel > 0.0f ? (y - grabOffset_) / travel * maxPosition() : 0.0f;
  if (onScroll)
    onScroll(std::clamp(position, 0.0f, maxPosition()));  // may change our range: read nothing after
}

}  // namespace visage
