// Scrolling with the wheel and the scroll bar, and a range that follows the content.
#include <gtest/gtest.h>

#include "toolkit/Canvas.h"
#include "toolkit/OffscreenWindow.h"
#include "toolkit/ScrollableFrame.h"

namespace {

// Red above y = 150, blue below.
class Content : public visage::Frame {
 public:
  void draw(visage::Canvas& canvas) override {
    canvas.setColor(0xFFFF0000u);
    canvas.fill(0, 0, width(), 150);
    canvas.setColor(0xFF0000FFu);
    canvas.fill(0, 150, width(), height() - 150);
  }
};

struct Fixture {
  Fixture() {
    root.addChild(&scroll);
    scroll.setBounds(0, 0, 100, 100);
    scroll.scrollBar().setBounds(90, 0, 10, 100);
    scroll.scrollableLayer().setVisible(true);
    scroll.scrollableLayer().addChild(&content);
    content.setIgnoresMouseEvents(true, false);  // like a text that lets the wheel through
    content.setBounds(0, 0, 90, 300);
  }
  visage::Frame root;
  visage::ScrollableFrame scroll{""};
  Content content;
  visage::OffscreenWindow window{root, 100, 100};
};

TEST(ScrollableFrame, WheelScrollsAndClamps) {
  Fixture f;
  EXPECT_EQ(f.scroll.contentHeight(), 300.0f);
  EXPECT_EQ(f.scroll.maxScrollPosition(), 200.0f);
  struct Step {
    float wheel;
    float expected;
  };
  const Step steps[] = {{-1, 15}, {-2, 45}, {1, 30}, {5, 0}, {-100, 200}, {-1, 200}};
  for (const Step& step : steps) {
    f.window.mouseWheel(50, 50, step.wheel);
    EXPECT_FLOAT_EQ(f.scroll.scrollPosition(), step.expected) << "after a wheel of " << step.wheel;
  }
  f.window.render();
  EXPECT_EQ(f.window.pixelAt(40, 10), 0xFF0000FFu) << "the lower part is in view";
}

TEST(ScrollableFrame, RangeFollowsTheContent) {
  Fixture f;
  f.scroll.setScrollPosition(200);
  f.content.setBounds(0, 0, 90, 150);
  EXPECT_EQ(f.scroll.maxScrollPosition(), 50.0f);
  EXPECT_EQ(f.scroll.scrollPosition(), 50.0f) << "shrinking content pulls the position back";
  f.content.setVisible(false);
  EXPECT_EQ(f.scroll.maxScrollPosition(), 0.0f);
  EXPECT_EQ(f.scroll.scrollPosition(), 0.0f);

  f.window.mouseWheel(50, 50, -1);
  EXPECT_EQ(f.scroll.scrollPosition(), 0.0f) << "nothing to scroll: the wheel goes on";
  f.content.setVisible(true);
  f.content.setBounds(0, 0, 90, 60);
  f.window.render();
  EXPECT_EQ(f.window.pixelAt(40, 10), 0xFFFF0000u);
  EXPECT_EQ(f.window.pixelAt(40, 70), 0xFF000000u) << "nothing drawn past the content";
}

TEST(ScrollableFrame, ScrollBarDrags) {
  Fixture f;
  // Thumb: a third of the track (100 of 300 in view), at the top.
  f.window.mouseMove(95, 10);
  f.window.mouseDown(95, 10);
  f.window.host().mouseMove(95, 43.5f);  // the thumb moved by half its travel (67 / 2)
  EXPECT_NEAR(f.scroll.scrollPosition(), 100.0f, 0.5f);
  f.window.host().mouseMove(95, 400);
  EXPECT_EQ(f.scroll.scrollPosition(), 200.0f);
  f.window.mouseUp(95, 400);

  f.window.mouseDown(95, 5);  // on the track above the thumb: centre the thumb there
  f.window.mouseUp(95, 5);
  EXPECT_EQ(f.scroll.scrollPosition(), 0.0f);
}

}  // namespace
