// The overlays in an offscreen window: closing, swallowing clicks, layout by the window's width,
// scrolling, and how they look.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "interface/ChangelogText.h"
#include "interface/Controls.h"
#include "interface/Eula.h"
#include "interface/Overlays.h"
#include "support/OverlayTestSupport.h"
#include "support/TestSupport.h"
#include "toolkit/Frame.h"
#include "toolkit/OffscreenWindow.h"
#include "toolkit/ScrollBar.h"

namespace kvinstaller {
namespace {

constexpr std::uint32_t kBackground = 0xFF111111;

const char kChangelog[] =
    "# Cindervale Changelog\n"
    "\n"
    "## v1.2.0\n"
    "\n"
    "- **New:** a second filter stage with its own envelope, so that the tone can move while a note "
    "is held\n"
    "  - nested detail under the first item\n"
    "    - and one level deeper\n"
    "- Presets load about *twice* as fast\n"
    "\n"
    "### Fixes\n"
    "\n"
    "- A click at the end of long release tails is gone\n"
    "- `Reset` no longer forgets the tuning\n"
    "\n"
    "## v1.1.0\n"
    "\n"
    "Plain paragraph text with a **bold span** in the middle of a sentence that runs long enough to "
    "wrap onto a second line.\n"
    "\n"
    "- Initial Release\n";

// Stands in for the window's rows and buttons under an overlay: counts the clicks it gets.
class ClickCounter : public visage::Frame {
 public:
  int clicks = 0;
  void mouseUp(const visage::MouseEvent&) override { ++clicks; }
};

// A window-sized root with something clickable beneath and the overlay on top over all of it.
template <typename OverlayType>
struct Scene {
  visage::Frame root;
  ClickCounter beneath;
  OverlayType overlay;
  visage::OffscreenWindow window;

  template <typename... Args>
  explicit Scene(float size, Args&&... args)
      : overlay(std::forward<Args>(args)...), window(root, size, size) {
    root.addChild(&beneath);
    root.addChild(&overlay);
    overlay.setOnTop(true);
    beneath.setBounds(0.0f, 0.0f, size, size);
    overlay.setBounds(0.0f, 0.0f, size, size);
  }
};

void expectBounds(const visage::Frame& frame, float x, float y, float width, float height) {
  EXPECT_FLOAT_EQ(frame.x(), x);
  EXPECT_FLOAT_EQ(frame.y(), y);
  EXPECT_FLOAT_EQ(frame.width(), width);
  EXPECT_FLOAT_EQ(frame.height(), height);
}

float changelogHeight(const std::string& text, float unit, float width, float scale) {
  ChangelogText reference;
  reference.setText(text);
  reference.setUnit(unit);
  return reference.heightForWidth(width, scale);
}

TEST(Overlay, CloseButtonHidesTheOverlayOnlyOnARelease) {
  Scene<TextOverlay> scene(600.0f, "License Agreement", kEula);
  // The close button's middle at u = 6: (91 + 2.5) u, (3.5 + 2.5) u.
  const float cx = 561.0f;
  const float cy = 36.0f;
  ASSERT_NE(dynamic_cast<CloseButton*>(scene.window.host().frameAt(cx, cy)), nullptr);

  scene.window.mouseDown(cx, cy);
  scene.window.mouseUp(300.0f, 300.0f);
  EXPECT_TRUE(scene.overlay.isVisible()) << "released outside the button";

  scene.window.mouseDown(cx, cy, 3);
  scene.window.mouseUp(cx, cy, 3);
  EXPECT_TRUE(scene.overlay.isVisible()) << "right button";

  scene.window.mouseDown(cx, cy);
  scene.window.mouseUp(cx + 1.0f, cy + 1.0f);
  EXPECT_FALSE(scene.overlay.isVisible());
  EXPECT_EQ(scene.beneath.clicks, 0);

  // Shown again it is as it was, and its button closes it again.
  scene.overlay.setVisible(true);
  scene.window.click(cx, cy);
  EXPECT_FALSE(scene.overlay.isVisible());
}

TEST(Overlay, ClicksOnTheBackgroundReachNothingBeneath) {
  Scene<ChangelogOverlay> scene(600.0f, "Changelog - Cindervale", kChangelog);
  const struct {
    const char* where;
    float x, y;
  } points[] = {
      {"title", 100.0f, 36.0f},
      {"between title and button", 500.0f, 36.0f},
      {"left margin", 10.0f, 300.0f},
      {"changelog text", 100.0f, 120.0f},
      {"below the scrolling frame", 300.0f, 560.0f},
  };
  for (const auto& point : points) {
    scene.window.click(point.x, point.y);
    EXPECT_TRUE(scene.overlay.isVisible()) << point.where;
  }
  EXPECT_EQ(scene.beneath.clicks, 0);

  // The same click reaches the frame beneath once the overlay is hidden.
  scene.overlay.setVisible(false);
  scene.window.click(10.0f, 300.0f);
  EXPECT_EQ(scene.beneath.clicks, 1);
}

TEST(Overlay, LayoutFollowsTheWidthAndTheDisplayScale) {
  Scene<TextOverlay> scene(600.0f, "License Agreement", kEula);
  const TextOverlay& overlay = scene.overlay;
  const visage::ScrollableFrame& scroll = overlay.scrollFrame();
  expectBounds(scroll, 24.0f, 72.0f, 552.0f, 456.0f);
  // The licence is long enough to scroll, so the bar takes the mouse over its strip.
  const visage::Frame* bar = scene.window.host().frameAt(571.0f, 300.0f);
  ASSERT_NE(dynamic_cast<const visage::ScrollBar*>(bar), nullptr);
  expectBounds(*bar, 543.0f, 0.0f, 9.0f, 456.0f);
  expectBounds(overlay.bodyText(), 0.0f, 0.0f, 534.0f, kvtest::textBlockHeight(kEula, 15.6f, 534.0f, 1.0f));
  const visage::Frame* close = scene.window.host().frameAt(561.0f, 36.0f);
  ASSERT_NE(close, nullptr);
  expectBounds(*close, 546.0f, 21.0f, 30.0f, 30.0f);

  // A wider window moves and grows everything with it; the text wraps anew.
  scene.overlay.setBounds(0.0f, 0.0f, 800.0f, 800.0f);
  expectBounds(scroll, 32.0f, 96.0f, 736.0f, 608.0f);
  expectBounds(overlay.bodyText(), 0.0f, 0.0f, 712.0f, kvtest::textBlockHeight(kEula, 20.8f, 712.0f, 1.0f));
  expectBounds(*close, 728.0f, 28.0f, 40.0f, 40.0f);

  // A change of display scale alone lays the text out again and leaves the button in place.
  scene.overlay.setBounds(0.0f, 0.0f, 600.0f, 600.0f);
  scene.window.host().setDpiScale(1.75f);
  EXPECT_FLOAT_EQ(overlay.bodyText().height(), kvtest::textBlockHeight(kEula, 15.6f, 534.0f, 1.75f));
  EXPECT_NE(overlay.bodyText().height(), kvtest::textBlockHeight(kEula, 15.6f, 534.0f, 1.0f));
  expectBounds(*close, 546.0f, 21.0f, 30.0f, 30.0f);
}

TEST(Overlay, TheLicenceScrollsWithTheWheelWithinItsRange) {
  Scene<TextOverlay> scene(600.0f, "License Agreement", kEula);
  const visage::ScrollableFrame& scroll = scene.overlay.scrollFrame();
  const float range = scene.overlay.bodyText().height() - 456.0f;
  ASSERT_GT(range, 0.0f) << "the licence must be longer than the view";
  EXPECT_FLOAT_EQ(scroll.maxScrollPosition(), range);

  // Over the text (which lets the mouse through) and over the bar's strip alike.
  scene.window.mouseWheel(300.0f, 300.0f, -1.0f);
  const float oneNotch = scroll.scrollPosition();
  EXPECT_GT(oneNotch, 0.0f);
  scene.window.mouseWheel(570.0f, 300.0f, -1.0f);
  EXPECT_GT(scroll.scrollPosition(), oneNotch);

  for (int i = 0; i < 50; ++i)
    scene.window.mouseWheel(300.0f, 300.0f, -1.0f);
  EXPECT_FLOAT_EQ(scroll.scrollPosition(), range);
  EXPECT_FLOAT_EQ(scene.overlay.bodyText().y() + scroll.y(), 72.0f);  // the body stays put inside
  for (int i = 0; i < 50; ++i)
    scene.window.mouseWheel(300.0f, 300.0f, 1.0f);
  EXPECT_FLOAT_EQ(scroll.scrollPosition(), 0.0f);

  // The wheel over the head, outside the scrolling frame, scrolls nothing.
  scene.window.mouseWheel(300.0f, 36.0f, -1.0f);
  EXPECT_FLOAT_EQ(scroll.scrollPosition(), 0.0f);

  // A short text has nothing to scroll.
  Scene<TextOverlay> shortText(600.0f, "License Agreement", "Short terms.");
  shortText.window.mouseWheel(300.0f, 300.0f, -1.0f);
  EXPECT_EQ(shortText.overlay.scrollFrame().scrollPosition(), 0.0f);
  EXPECT_EQ(shortText.overlay.scrollFrame().maxScrollPosition(), 0.0f);
}

TEST(Overlay, ChangelogContentIsAsHighAsItsLayout) {
  Scene<ChangelogOverlay> scene(600.0f, "Changelog - Cindervale", kChangelog);
  const ChangelogText& text = scene.overlay.changelogText();
  const float expected = changelogHeight(kChangelog, 6.0f, 534.0f, 1.0f);
  expectBounds(text, 0.0f, 0.0f, 534.0f, expected);
  EXPECT_FLOAT_EQ(text.laidOutHeight(), expected);
  EXPECT_FLOAT_EQ(scene.overlay.scrollFrame().contentHeight(), expected);
  expectBounds(scene.overlay.scrollFrame(), 24.0f, 72.0f, 552.0f, 456.0f);

  // The layout and the draw agree on width and scale, so drawing keeps the pieces laid out.
  scene.window.renderAll();
  EXPECT_FLOAT_EQ(text.laidOutHeight(), expected);

  scene.window.host().setDpiScale(2.0f);
  EXPECT_FLOAT_EQ(text.height(), changelogHeight(kChangelog, 6.0f, 534.0f, 2.0f));

  // A change log of blank lines only is two units high.
  Scene<ChangelogOverlay> blank(600.0f, "Changelog - Cindervale", "\n\n   \n");
  EXPECT_FLOAT_EQ(blank.overlay.changelogText().height(), 12.0f);
}

TEST(Overlay, ALongChangelogScrollsUnderTheWheel) {
  std::string longLog = "# Changelog\n";
  for (int i = 0; i < 40; ++i)
    longLog += "- entry number " + std::to_string(i) + "\n";
  Scene<ChangelogOverlay> scene(600.0f, "Changelog - Cindervale", longLog);
  const visage::ScrollableFrame& scroll = scene.overlay.scrollFrame();
  ASSERT_GT(scroll.maxScrollPosition(), 0.0f);
  // The text ignores the mouse, so the wheel over it reaches the scrolling frame.
  scene.window.mouseWheel(100.0f, 200.0f, -1.0f);
  EXPECT_GT(scroll.scrollPosition(), 0.0f);
  for (int i = 0; i < 100; ++i)
    scene.window.mouseWheel(100.0f, 200.0f, -1.0f);
  EXPECT_FLOAT_EQ(scroll.scrollPosition(), scroll.maxScrollPosition());
}

// Counts the pixels of a box in logical units that differ from the background.
int inkIn(const visage::OffscreenWindow& window, float x, float y, float width, float height) {
  int ink = 0;
  for (int py = static_cast<int>(y); py < static_cast<int>(y + height); ++py) {
    for (int px = static_cast<int>(x); px < static_cast<int>(x + width); ++px)
      ink += window.pixel(px, py) != kBackground ? 1 : 0;
  }
  return ink;
}

TEST(OverlayLook, ChangelogDrawsTitleTextAndClose) {
  Scene<ChangelogOverlay> scene(600.0f, "Changelog - Cindervale", kChangelog);
  scene.window.renderAll();
  std::string error;
  ASSERT_TRUE(scene.window.writePng(kvtest::testImagePath("changelog-overlay.png").string(), error)) << error;

  // Opaque: the background covers what lies beneath, out to the corners.
  EXPECT_EQ(scene.window.pixel(2, 2), kBackground);
  EXPECT_EQ(scene.window.pixel(597, 597), kBackground);
  EXPECT_GT(inkIn(scene.window, 24.0f, 18.0f, 444.0f, 36.0f), 200) << "title";
  EXPECT_GT(inkIn(scene.window, 546.0f, 21.0f, 30.0f, 30.0f), 50) << "close button";
  // The first heading ("v1.2.0", the document title being dropped) starts right at the text's left.
  const ChangelogText& text = scene.overlay.changelogText();
  ASSERT_FALSE(text.laidOutPieces().empty());
  EXPECT_EQ(text.laidOutPieces().front().text, U"v1.2.0");
  EXPECT_GT(inkIn(scene.window, 24.0f, 72.0f + text.laidOutPieces().front().y, 60.0f, 24.0f), 100);
  // Nothing is drawn right of the scroll bar's strip.
  EXPECT_EQ(inkIn(scene.window, 577.0f, 72.0f, 23.0f, 456.0f), 0);

  // At twice the display scale the same layout is drawn with twice the pixels.
  scene.window.host().setDpiScale(2.0f);
  scene.window.setSize(600.0f, 600.0f);
  scene.window.renderAll();
  ASSERT_TRUE(scene.window.writePng(kvtest::testImagePath("changelog-overlay-2x.png").string(), error)) << error;
  ASSERT_EQ(scene.window.nativeWidth(), 1200);
  EXPECT_EQ(inkIn(scene.window, 1154.0f, 144.0f, 46.0f, 912.0f), 0);
  EXPECT_GT(inkIn(scene.window, 48.0f, 144.0f + 2.0f * text.laidOutPieces().front().y, 120.0f, 48.0f), 400);
}

TEST(OverlayLook, ScrolledLicenceShowsItsEnd) {
  Scene<TextOverlay> scene(600.0f, "License Agreement", kEula);
  for (int i = 0; i < 50; ++i)
    scene.window.mouseWheel(300.0f, 300.0f, -1.0f);
  scene.window.renderAll();
  std::string error;
  ASSERT_TRUE(scene.window.writePng(kvtest::testImagePath("licence-overlay-scrolled.png").string(), error)) << error;

  // The text is clipped to the scrolling frame: the band between the title and the frame is empty.
  EXPECT_EQ(inkIn(scene.window, 24.0f, 56.0f, 500.0f, 15.0f), 0);
  EXPECT_GT(inkIn(scene.window, 24.0f, 72.0f, 534.0f, 456.0f), 1000);
  // The scroll bar's thumb sits at the bottom of its strip.
  EXPECT_NE(scene.window.pixel(571, 520), kBackground);
  EXPECT_EQ(scene.window.pixel(571, 80), kBackground);
}

}  // namespace
}  // namespace kvinstaller
