#pragma once

#include <functional>

#include "toolkit/Frame.h"

namespace visage {

// A vertical scroll bar: a thumb whose length shows how much of the content is in view. Dragging
// the thumb, or pressing the track (which first centres the thumb there), scrolls. It draws and
// takes nothing while there is nothing to scroll.
class ScrollBar : public Frame {
 public:
  ScrollBar();
  ~ScrollBar() override = default;

  // View and content heights and the scroll position, all in logical units of the content.
  void setRange(float viewHeight, float contentHeight, float position);
  // Called with the new position while the user drags.
  std::function<void(float)> onScroll;

  void draw(Canvas& canvas) override;
  void mouseEnter(const MouseEvent& e) override;
  void mouseExit(const MouseEvent& e) override;
  void mouseDown(const MouseEvent& e) override;
  void mouseDrag(const MouseEvent& e) override;
  void mouseUp(const MouseEvent& e) override;

 private:
  float maxPosition() const { return contentHeight_ - viewHeight_; }
  float thumbLength() const;
  float thumbTop() const;
  void dragTo(float y);

  float viewHeight_ = 0.0f;
  float contentHeight_ = 0.0f;
  float position_ = 0.0f;
  bool hovered_ = false;
  bool dragging_ = false;
  float grabOffset_ = 0.0f;
};

}  // namespace visage
