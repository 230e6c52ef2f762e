#pragma once

#include <functional>
#include <string>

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

// Shows a content container clipped to its bounds and scrolls it vertically with the mouse wheel
// and its scroll bar. The scrollable extent follows the bottom edge of the container's visible
// children by itself; the position is kept within it. The owner places the scroll bar inside the
// frame (scrollBar().setBounds); the bar lies above the content.
class ScrollableFrame : public Frame {
 public:
  explicit ScrollableFrame(std::string name = {});
  ~ScrollableFrame() override;

  // Add the scrolled content to this frame.
  Frame& scrollableLayer() { return container_; }
  ScrollBar& scrollBar() { return bar_; }

  float scrollPosition() const { return position_; }
  // Clamped to [0, maxScrollPosition()].
  void setScrollPosition(float position);
  float maxScrollPosition() const;
  // The bottom edge of the lowest visible child of the container.
  float contentHeight() const { return contentHeight_; }

  void resized() override;
  bool mouseWheel(const MouseEvent& e) override;

 private:
  class Container : public Frame {
   public:
    explicit Container(ScrollableFrame& owner) : owner_(owner) {}
    void childrenChanged() override { owner_.updateRange(); }

   private:
    ScrollableFrame& owner_;
  };

  void updateRange();
  void placeContainer();

  Container container_;
  ScrollBar bar_;
  float position_ = 0.0f;
  float contentHeight_ = 0.0f;
};

}  // namespace visage
