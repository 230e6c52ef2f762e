#pragma once

#include <string>

#include "toolkit/Frame.h"
#include "toolkit/ScrollBar.h"

namespace visage {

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
