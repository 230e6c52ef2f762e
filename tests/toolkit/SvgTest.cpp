// SVG images: own colours, currentColor from the canvas, one brush for every shape, fitting.
#include <gtest/gtest.h>

#include <string>

#include "toolkit/Canvas.h"
#include "toolkit/OffscreenWindow.h"
#include "toolkit/Svg.h"
#include "toolkit/SvgFrame.h"

namespace {

// A 24 x 24 icon with one 20 x 20 square filled with currentColor, starting 2 units in from the
// top-left.
const std::string kCurrentColorIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="24" height="24">)"
    R"(<rect x="2" y="2" width="20" height="20" fill="currentColor"/></svg>)";
// A blue square on the left half, a red one on the right, 2 : 1, held at the left of its box.
const std::string kTwoColorWide =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 10" preserveAspectRatio="xMinYMid meet">)"
    R"(<rect x="0" y="0" width="10" height="10" fill="#0000ff"/>)"
    R"(<rect x="10" y="0" width="10" height="10" fill="#ff0000"/></svg>)";

// Points into text without copying it, so text must outlive the file.
visage::EmbeddedFile file(const std::string& text) {
  return {"test.svg", text.data(), text.size()};
}

TEST(Svg, ParsesOrRefuses) {
  EXPECT_NE(visage::SvgParser::loadDrawable(kCurrentColorIcon.data(), kCurrentColorIcon.size()), nullptr);
  // Markup cut short in the middle of a tag, which the parser must refuse.
  const std::string broken = "<svg><rect";
  EXPECT_EQ(visage::SvgParser::loadDrawable(broken.data(), broken.size()), nullptr);
  EXPECT_EQ(visage::SvgParser::loadDrawable(nullptr, 0), nullptr);
  visage::SvgFrame frame;
  EXPECT_FALSE(frame.load(file(broken)));
  // A failed load leaves the frame with nothing to draw.
  EXPECT_TRUE(frame.drawables().empty());
}

TEST(Svg, DrawsInOneColorOrItsOwn) {
  visage::Svg icon(file(kCurrentColorIcon));
  ASSERT_NE(icon.drawable, nullptr);
  EXPECT_TRUE(icon.drawable->usesCurrentColor());
  visage::Frame root;
  visage::SvgFrame wide;
  visage::SvgFrame painted;
  root.onDraw().clear();
  root.onDraw().add([&](visage::Canvas& canvas) {
    canvas.setColor(0xFF00FF00u);
    // The size is given in the canvas's DPI scale, so the same 48 x 48 covers the same logical
    // area at scale 1 and at scale 2.
    icon.drawable->setSize({}, 48, 48, canvas.dpiScale());
    canvas.saveState();
    // With the default colour context, currentColor takes the canvas colour of green; saveState
    // and restoreState keep the second draw from inheriting state from the first.
    icon.drawable->drawAll(canvas, visage::ColorContext{}, 0, 0, 48, 48);
    canvas.restoreState();
    // A colour in the context takes the place of the canvas colour, so the second copy is drawn
    // yellow.
    icon.drawable->drawAll(canvas, visage::ColorContext{0xFFFFFF00u}, 50, 0, 48, 48);
  });
  root.addChild(&wide);
  root.addChild(&painted);
  ASSERT_TRUE(wide.load(file(kTwoColorWide)));
  ASSERT_TRUE(painted.load(file(kTwoColorWide)));
  // Replaces the fill of every shape in the second frame, so both of its halves come out the same
  // grey.
  for (auto& drawable : painted.drawables())
    drawable->setAllFillBrush(visage::Brush::solid(0xFFE0E0E0u));
  // A 2 : 1 image fitted to 20 units high is 40 wide and kept at the left, so x = 60 inside the
  // box stays empty.
  wide.setBounds(0, 60, 100, 20);  // wider than 2 : 1: the image keeps its shape at the left
  painted.setBounds(0, 90, 40, 20);

  for (float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    visage::OffscreenWindow window(root, 120, 120, scale);
    window.render();
    struct Probe {
      const char* where;
      float x, y;
      std::uint32_t expected;
    };
    const Probe probes[] = {
        {"currentColor is the canvas colour", 24, 24, 0xFF00FF00},
        {"outside the icon's shape", 1, 1, 0xFF000000},
        {"currentColor from the colour context", 74, 24, 0xFFFFFF00},
        {"own colours, left", 10, 70, 0xFF0000FF},
        {"own colours, right", 30, 70, 0xFFFF0000},
        {"kept at the left of a wider box", 60, 70, 0xFF000000},
        {"every shape in the fill brush", 10, 100, 0xFFE0E0E0},
        {"every shape in the fill brush, right", 30, 100, 0xFFE0E0E0},
    };
    // The same logical positions are probed at both scales.
    for (const Probe& p : probes)
      EXPECT_EQ(window.pixelAt(p.x, p.y), p.expected) << p.where;
  }
}

}  // namespace
