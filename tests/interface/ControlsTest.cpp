// The controls in an offscreen window: the click rule through real mouse routing, the hover look on
// the frozen clock, the looks per state by pixel probes, the icon button's layout and the text
// block's height.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "interface/Controls.h"
#include "toolkit/Canvas.h"
#include "toolkit/Clock.h"
#include "toolkit/OffscreenWindow.h"
#include "toolkit/String.h"

namespace {

using kvinstaller::CloseButton;
using kvinstaller::FormatRow;
using kvinstaller::IconButton;
using kvinstaller::Label;
using kvinstaller::SurfaceFrame;
using kvinstaller::TextBlock;
using Icon = kvinstaller::IconButton::Icon;
using namespace std::chrono_literals;

// Mid grey, 0x80 in every colour channel, so a darkening halo shows as a drop below 0x80 and a
// tinted one as a gap between channels.
constexpr std::uint32_t kBackdrop = 0xFF808080;

// A mid-grey window background, so that the black halo shows.
class Backdrop : public visage::Frame {
 public:
  // Covers the whole window, so any pixel that no control draws on reads exactly kBackdrop, which
  // several probes compare with EXPECT_EQ.
  void draw(visage::Canvas& canvas) override {
    canvas.setColor(kBackdrop);
    canvas.fill(0.0f, 0.0f, width(), height());
  }
};

// The bare panel, with its protected state in view.
class Panel : public SurfaceFrame {
 public:
  // These accessors read SurfaceFrame's protected hoverAmount and pressed, so tests check hover
  // and press state directly rather than through pixels.
  float hover() const { return hoverAmount; }
  bool isPressed() const { return pressed; }
  // Draws only the face, so the pixel probes see SurfaceFrame's own look with no content on top.
  void draw(visage::Canvas& canvas) override { drawFace(canvas); }
};

// Pins the monotonic clock for one test.
class FrozenClock {
 public:
  // The freeze lasts exactly as long as this object; copying is deleted so a copy's destructor
  // cannot resume the clock while the original still expects it frozen.
  FrozenClock() { visage::Clock::freeze(); }
  ~FrozenClock() { visage::Clock::resume(); }
  FrozenClock(const FrozenClock&) = delete;
  FrozenClock& operator=(const FrozenClock&) = delete;
};

// Picks the 8-bit channel at bit offset shift: 0 blue, 8 green, 16 red, 24 alpha.
int channel(std::uint32_t argb, int shift) {
  return static_cast<int>((argb >> shift) & 0xFF);
}

// Largest difference over the four channels.
int distance(std::uint32_t a, std::uint32_t b) {
  // The result is the largest single-channel gap, not a sum; 0xFF808080 against 0xFF7F8283 gives
  // max(1, 2, 3, 0) = 3.
  int worst = 0;
  for (int shift : {0, 8, 16, 24})
    worst = std::max(worst, std::abs(channel(a, shift) - channel(b, shift)));
  return worst;
}

::testing::AssertionResult colorNear(std::uint32_t actual, std::uint32_t expected, int tolerance = 1) {
  // The default tolerance of 1 absorbs a one-step rounding difference in gradients and blends.
  if (distance(actual, expected) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::hex << "got 0x" << actual << ", expected 0x" << expected;
}

// Opaque `over` at `alpha` (0..255) on opaque `under`, per channel.
std::uint32_t blend(std::uint32_t under, std::uint32_t over, int alpha) {
  // Alpha is fixed at 0xFF and only the colour channels are mixed, so the result is always opaque.
  // For example, white at 0x26 over 0x18 gives 24 + 231 × 38 / 255 = 58.4, which rounds to 0x3A.
  std::uint32_t out = 0xFF000000;
  for (int shift : {0, 8, 16}) {
    const double value = channel(under, shift) + (channel(over, shift) - channel(under, shift)) * alpha / 255.0;
    out |= static_cast<std::uint32_t>(std::lround(value)) << shift;
  }
  return out;
}

// Physical pixels in a logical box, left to right, top to bottom.
std::vector<std::uint32_t> pixelsIn(visage::OffscreenWindow& window, float x, float y, float width,
                                    float height, float scale) {
  // Rounding the start up and the end down keeps only physical pixels wholly inside the box. At
  // scale 1, x 60 and width 15 give columns 60..74; at scale 2, x 20.25 and width 0.5 give
  // ceil(40.5) = 41 to floor(41.5) = 41, an empty range.
  std::vector<std::uint32_t> pixels;
  for (int py = static_cast<int>(std::ceil(y * scale)); py < static_cast<int>(std::floor((y + height) * scale)); ++py)
    for (int px = static_cast<int>(std::ceil(x * scale)); px < static_cast<int>(std::floor((x + width) * scale)); ++px)
      pixels.push_back(window.pixel(px, py));
  return pixels;
}

// The pixel in a box that stands furthest from `ground`: the inside of a thick glyph stroke.
std::uint32_t inkiest(visage::OffscreenWindow& window, float x, float y, float width, float height,
                      std::uint32_t ground) {
  // Starting from ground means an empty box, or one with no differing pixel, returns ground
  // itself; the strict comparison keeps the first of equally distant pixels.
  std::uint32_t best = ground;
  for (std::uint32_t pixel : pixelsIn(window, x, y, width, height, window.host().dpiScale()))
    if (distance(pixel, ground) > distance(best, ground))
      best = pixel;
  return best;
}

// Whether any pixel in the box stands clearly apart from `ground` (more than a face gradient does).
bool hasInk(visage::OffscreenWindow& window, float x, float y, float width, float height,
            std::uint32_t ground) {
  // Because inkiest returns ground for an empty box, an empty box never has ink.
  return distance(inkiest(window, x, y, width, height, ground), ground) > 20;
}

// ---- Click rule

// One step of a mouse script, in window coordinates.
struct Step {
  // kind has no default, so every table entry names it first. Buttons follow the table's names: 1
  // left, 2 middle, 3 right. Disable and Enable ignore the coordinates.
  enum Kind { Down, Up, Move, Disable, Enable } kind;
  float x = 0.0f;
  float y = 0.0f;
  int button = 1;
};

struct ClickCase {
  const char* name;
  std::vector<Step> steps;
  // The number of onClick calls the script must produce.
  int clicks;
  bool needsEnabledState = false;  // rows that only a SurfaceFrame can play
};

// The face of every click row sits at (20, 20, 100, 40) with an inset of 5: the frame spans
// x 15..125 and y 15..65 of the window.
constexpr float kFrameRight = 125.0f;
// The frame edges are half-open: a release at x = 125 or y = 65 counts as outside, while x =
// 124.75 still counts as inside, as the table rows show.
constexpr float kFrameBottom = 65.0f;

const std::vector<ClickCase>& clickCases() {
  // A function-local static builds the table once; both click tests read the same rows, and the
  // CloseButton test skips those flagged needsEnabledState.
  static const std::vector<ClickCase> cases = {
      {"left press and release on the face", {{Step::Down, 70, 40}, {Step::Up, 70, 40}}, 1},
      {"right button", {{Step::Down, 70, 40, 3}, {Step::Up, 70, 40, 3}}, 0},
      {"middle button", {{Step::Down, 70, 40, 2}, {Step::Up, 70, 40, 2}}, 0},
      {"left press, right release, left release",
       {{Step::Down, 70, 40}, {Step::Down, 70, 40, 3}, {Step::Up, 70, 40, 3}, {Step::Up, 70, 40}}, 0},
      {"release on the right edge x = width", {{Step::Down, 70, 40}, {Step::Up, kFrameRight, 40}}, 0},
      {"release on the bottom edge y = height", {{Step::Down, 70, 40}, {Step::Up, 70, kFrameBottom}}, 0},
      {"release just inside the right edge", {{Step::Down, 70, 40}, {Step::Up, kFrameRight - 0.25f, 40}}, 1},
      {"release on the top-left corner", {{Step::Down, 70, 40}, {Step::Up, 15, 15}}, 1},
      {"release in the inset margin", {{Step::Down, 70, 40}, {Step::Up, 17, 40}}, 1},
      {"press in the inset margin", {{Step::Down, 122, 62}, {Step::Up, 70, 40}}, 1},
      {"dragged out and released outside",
       {{Step::Down, 70, 40}, {Step::Move, 160, 80}, {Step::Up, 160, 80}}, 0},
      {"dragged out and back before the release",
       {{Step::Down, 70, 40}, {Step::Move, 160, 80}, {Step::Move, 70, 40}, {Step::Up, 70, 40}}, 1},
      {"pressed outside, released on the face", {{Step::Down, 160, 80}, {Step::Move, 70, 40}, {Step::Up, 70, 40}}, 0},
      {"two clicks", {{Step::Down, 70, 40}, {Step::Up, 70, 40}, {Step::Down, 30, 30}, {Step::Up, 30, 30}}, 2},
      {"disabled between press and release",
       {{Step::Down, 70, 40}, {Step::Disable}, {Step::Up, 70, 40}}, 0, true},
      {"disabled and enabled again between press and release",
       {{Step::Down, 70, 40}, {Step::Disable}, {Step::Enable}, {Step::Up, 70, 40}}, 0, true},
      {"pressed while disabled, enabled before the release",
       {{Step::Disable}, {Step::Down, 70, 40}, {Step::Enable}, {Step::Up, 70, 40}}, 0, true},
      {"disabled", {{Step::Disable}, {Step::Down, 70, 40}, {Step::Up, 70, 40}}, 0, true},
  };
  return cases;
}

// Down moves the pointer to the press point first, so the press arrives with the pointer already
// there. Up and Move use their own coordinates, so a release can land away from the press.
// Enabling is passed in as a callback, so one script serves controls with or without an enabled
// state.
void play(visage::OffscreenWindow& window, const std::vector<Step>& steps,
          const std::function<void(bool)>& setEnabled) {
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::Down:
        window.mouseMove(step.x, step.y);
        window.mouseDown(step.x, step.y, step.button);
        break;
      case Step::Up: window.mouseUp(step.x, step.y, step.button); break;
      case Step::Move: window.mouseMove(step.x, step.y); break;
      case Step::Disable: setEnabled(false); break;
      case Step::Enable: setEnabled(true); break;
    }
  }
}

// Each row builds a fresh root, window and panel, so no press or hover state carries over between
// rows; SCOPED_TRACE names the failing row.
TEST(ControlsClickTest, SurfaceFrameFollowsTheClickTable) {
  for (const ClickCase& row : clickCases()) {
    SCOPED_TRACE(row.name);
    Backdrop root;
    visage::OffscreenWindow window(root, 200, 100);
    Panel panel;
    root.addChild(&panel);
    panel.setFaceBounds(20, 20, 100, 40, 5);
    int clicks = 0;
    panel.onClick = [&clicks] { ++clicks; };

    // Disable and Enable steps map onto the panel's setEnabled.
    play(window, row.steps, [&panel](bool enabled) { panel.setEnabled(enabled); });
    EXPECT_EQ(clicks, row.clicks);
    EXPECT_FALSE(panel.isPressed()) << "every release clears the press";
  }
}

TEST(ControlsClickTest, CloseButtonFollowsTheClickTableWithoutAnEnabledState) {
  for (const ClickCase& row : clickCases()) {
    if (row.needsEnabledState)
      continue;
    SCOPED_TRACE(row.name);
    Backdrop root;
    visage::OffscreenWindow window(root, 200, 100);
    CloseButton close;
    root.addChild(&close);
    // Bounds of 15 + 110 = 125 by 15 + 50 = 65 match the panel's frame, so the shared table's
    // coordinates mean the same here.
    close.setBounds(15, 15, 110, 50);
    int clicks = 0;
    close.onClick = [&clicks] { ++clicks; };

    // A no-op, since every row that toggles enabling was skipped above.
    play(window, row.steps, [](bool) {});
    EXPECT_EQ(clicks, row.clicks);
  }
}

// Neither control has an onClick; the panel's face (inset 0) spans x 20..70 and the close button x
// 100..140, so each click lands on one of them and must pass without effect.
TEST(ControlsClickTest, AClickWithoutAnActionDoesNothing) {
  Backdrop root;
  visage::OffscreenWindow window(root, 200, 100);
  Panel panel;
  CloseButton close;
  root.addChild(&panel);
  root.addChild(&close);
  panel.setFaceBounds(20, 20, 50, 40, 0);
  close.setBounds(100, 20, 40, 40);
  window.click(40, 40);
  window.click(120, 40);
  EXPECT_FALSE(panel.isPressed());
}

// The action destroys the button from inside its own click. The render afterwards runs the window
// once more with the button gone.
TEST(ControlsClickTest, TheActionMayDestroyTheButton) {
  Backdrop root;
  visage::OffscreenWindow window(root, 200, 100);
  auto button = std::make_unique<IconButton>(Icon::Install, "Install");
  root.addChild(button.get());
  button->setFaceBounds(20, 20, 100, 40, 5);
  button->onClick = [&button] { button.reset(); };
  window.click(70, 40);
  EXPECT_EQ(button, nullptr);
  window.render();
}

// The button's face fills the whole window with inset 0, and the label and text block are added
// after it, on top. Two counted clicks show that both let the press reach the button.
TEST(ControlsClickTest, LabelsAndTextBlocksLetClicksThrough) {
  Backdrop root;
  visage::OffscreenWindow window(root, 200, 100);
  IconButton button(Icon::Install, "Install");
  Label label;
  TextBlock block;
  root.addChild(&button);
  root.addChild(&label);
  root.addChild(&block);
  button.setFaceBounds(0, 0, 200, 100, 0);
  label.setText("over the left half");
  label.setBounds(0, 0, 100, 100);
  block.setText("over the right half");
  block.setBounds(100, 0, 100, 100);
  int clicks = 0;
  button.onClick = [&clicks] { ++clicks; };

  window.click(50, 50);
  window.click(150, 50);
  EXPECT_EQ(clicks, 2);
}

// ---- Hover

class HoverTest : public ::testing::Test {
 protected:
  // root is declared before window because the window is built from it; parking the pointer at
  // (180, 90), outside the face, and rendering once gives every test a resting start.
  HoverTest() : window(root, 200, 100) {
    root.addChild(&panel);
    panel.setFaceBounds(20, 20, 100, 40, 5);
    window.mouseMove(180, 90);
    window.render();
  }

  // The clock is frozen, so only this advance moves time; the hover value read is the one computed
  // during this render.
  float hoverAfter(std::chrono::milliseconds elapsed) {
    visage::Clock::advance(elapsed);
    window.render();
    return panel.hover();
  }

  // (70, 40) lies inside the face; (180, 90) lies outside the frame.
  void enter() { window.mouseMove(70, 40); }
  void leave() { window.mouseMove(180, 90); }

  // Declared first, so the clock is frozen before the window and panel exist and resumed only
  // after they are destroyed.
  FrozenClock clock;
  Backdrop root;
  visage::OffscreenWindow window;
  Panel panel;
};

// Maps 0..1 onto 0..1 along a quarter sine; eased(0.5) = sin(π/4) ≈ 0.7071.
float eased(float t) {
  return std::sin(t * std::numbers::pi_v<float> / 2.0f);
}

TEST_F(HoverTest, RisesAlongTheSineAndRests) {
  enter();
  EXPECT_FLOAT_EQ(hoverAfter(0ms), 0.0f);
  // The figures fit a 150 ms rise: 75 ms gives t = 0.5. Another 30 ms gives t = 0.7, and a further
  // 100 ms clamps t at 1.
  EXPECT_NEAR(hoverAfter(75ms), std::sin(std::numbers::pi / 4.0), 1e-6);
  EXPECT_TRUE(window.host().hasDamage()) << "a moving look asks for the next draw";
  EXPECT_NEAR(hoverAfter(30ms), eased(0.7f), 1e-6);
  EXPECT_FLOAT_EQ(hoverAfter(100ms), 1.0f);
  EXPECT_FALSE(window.host().hasDamage()) << "a resting look draws nothing more";
  EXPECT_FLOAT_EQ(hoverAfter(500ms), 1.0f);
}

TEST_F(HoverTest, AReversalContinuesFromWhereTheLookStood) {
  enter();
  hoverAfter(0ms);
  ASSERT_NEAR(hoverAfter(75ms), std::sin(std::numbers::pi / 4.0), 1e-6);
  leave();
  // t falls from 0.5 by 25 / 150 to 1/3: sin(π/6).
  EXPECT_NEAR(hoverAfter(25ms), 0.5, 1e-6);
  enter();
  // From t = 1/3, re-entering and waiting 50 ms rises by 50 / 150 to t = 2/3.
  EXPECT_NEAR(hoverAfter(50ms), eased(2.0f / 3.0f), 1e-6);
  leave();
  // A 200 ms wait outlasts the 100 ms fall from t = 2/3, so the value clamps at 0.
  EXPECT_FLOAT_EQ(hoverAfter(200ms), 0.0f);
  EXPECT_FALSE(window.host().hasDamage());
}

// No render happens between the enter and the 75 ms advance, yet the value matches the rendered
// case, so elapsed time is measured from the event.
TEST_F(HoverTest, TimeBeforeTheFirstDrawAfterAnEventCounts) {
  enter();
  EXPECT_NEAR(hoverAfter(75ms), std::sin(std::numbers::pi / 4.0), 1e-6);
}

TEST_F(HoverTest, ADisabledPanelShowsNoHoverAndResumesAtOnce) {
  panel.setEnabled(false);
  enter();
  EXPECT_FLOAT_EQ(hoverAfter(10ms), 0.0f);
  EXPECT_FALSE(window.host().hasDamage()) << "a disabled panel does not animate";
  EXPECT_FLOAT_EQ(hoverAfter(200ms), 0.0f);
  panel.setEnabled(true);
  // The enter was 210 ms ago, more than the 150 ms rise, so the first enabled draw lands at 1.
  EXPECT_FLOAT_EQ(hoverAfter(0ms), 1.0f) << "the time since the enter counts on the first enabled draw";

  panel.setEnabled(false);
  EXPECT_FLOAT_EQ(hoverAfter(0ms), 0.0f) << "disabling drops the hover look at once";
  leave();
  visage::Clock::advance(50ms);
  panel.setEnabled(true);
  // From 1, the 50 ms since the exit lowers t by 50 / 150 to 2/3.
  EXPECT_NEAR(hoverAfter(0ms), eased(2.0f / 3.0f), 1e-6) << "falling since the exit";
}

// ---- Looks

// Face (20, 20, 100, 40), inset 5, on the grey backdrop; the window drawn at `scale`.
struct LookFixture {
  // control is only referenced, so it must outlive the fixture. The pointer parks at (190, 95),
  // outside the frame, so the first render shows the resting look.
  explicit LookFixture(SurfaceFrame& control, float scale = 1.0f) : window(root, 200, 100, scale) {
    root.addChild(&control);
    control.setFaceBounds(20, 20, 100, 40, 5);
    control.setRounding(4);
    window.mouseMove(190, 95);
    window.render();
  }
  Backdrop root;
  visage::OffscreenWindow window;
};

TEST(ControlsLookTest, PanelFaceHaloAndOutlinePerState) {
  FrozenClock clock;
  Panel panel;
  LookFixture look(panel);
  visage::OffscreenWindow& window = look.window;
  // Pixel row 40 is centred 20.5 units down the 40-unit face. Row 19 lies in the halo, just above
  // the face; row 20 is the outline.
  const auto middle = [](std::uint32_t top, std::uint32_t bottom) {
    // Linear interpolation of a top-to-bottom gradient at 20.5 / 40. For the resting red channel,
    // 0x29 = 41 falls towards 0x1F = 31: 41 − 10 × 0.5125 = 35.9, which rounds to 36.
    std::uint32_t out = 0xFF000000;
    for (int shift : {0, 8, 16}) {
      const double value = channel(top, shift) + (channel(bottom, shift) - channel(top, shift)) * 20.5 / 40.0;
      out |= static_cast<std::uint32_t>(std::lround(value)) << shift;
    }
    return out;
  };

  // Resting: dark grey face, black halo darkening the backdrop.
  EXPECT_TRUE(colorNear(window.pixelAt(70, 40), middle(0xFF29292D, 0xFF1F1F22)));
  const std::uint32_t restingHalo = window.pixelAt(70, 19.5f);
  // Green below the backdrop's 0x80 means the halo darkens the grey.
  EXPECT_LT(channel(restingHalo, 8), 0x80) << std::hex << restingHalo;
  EXPECT_TRUE(colorNear(window.pixelAt(70, 12), kBackdrop)) << "the halo stays inside the frame";

  // Hovered and rested: lighter face, teal halo.
  window.mouseMove(70, 40);
  window.render();
  // The 200 ms wait outlasts the hover rise, so the probes below see the rested look.
  visage::Clock::advance(200ms);
  window.render();
  ASSERT_FLOAT_EQ(panel.hover(), 1.0f);
  EXPECT_TRUE(colorNear(window.pixelAt(70, 40), middle(0xFF333438, 0xFF28292C)));
  const std::uint32_t hoveredHalo = window.pixelAt(70, 19.5f);
  // A teal halo is one whose green exceeds its red by more than 12.
  EXPECT_GT(channel(hoveredHalo, 8), channel(hoveredHalo, 16) + 12) << std::hex << hoveredHalo;
  EXPECT_GT(channel(window.pixelAt(70, 20.5f), 8), 0x90) << "the outline turns to the accent";

  // Pressed: the dark face, no halo, the full accent outline.
  window.mouseDown(70, 40, 1);
  window.render();
  EXPECT_TRUE(colorNear(window.pixelAt(70, 40), middle(0xFF17181A, 0xFF1C1D1F)));
  EXPECT_TRUE(colorNear(window.pixelAt(70, 19.5f), kBackdrop)) << "no halo while pressed";
  // The accent is blended at 0xF2 over the pressed face; tolerance 3 absorbs edge sampling of the
  // outline.
  EXPECT_TRUE(colorNear(window.pixelAt(70, 20.5f), blend(0xFF17181A, 0xFF3FADAE, 0xF2), 3));
  window.mouseUp(70, 40, 1);

  // Disabled: flat face, faint outline, no halo.
  panel.setEnabled(false);
  window.render();
  // The disabled face is flat, so the middle and a point near the bottom (y 58) read the same
  // exact colour.
  EXPECT_EQ(window.pixelAt(70, 40), 0xFF18181Au);
  EXPECT_EQ(window.pixelAt(70, 58), 0xFF18181Au);
  EXPECT_TRUE(colorNear(window.pixelAt(70, 19.5f), kBackdrop));
  EXPECT_TRUE(colorNear(window.pixelAt(70, 20.5f), blend(0xFF18181A, 0xFFFFFFFF, 0x26), 2));
}

TEST(ControlsLookTest, DisabledFaceAtDoubleScale) {
  Panel panel;
  LookFixture look(panel, 2.0f);
  panel.setEnabled(false);
  look.window.render();
  EXPECT_EQ(look.window.pixelAt(70, 40), 0xFF18181Au);
  // At scale 2, logical 20.25 and 20.75 are the two physical pixels of the one-unit outline at x
  // 20..21, and 21.25 falls in the face.
  EXPECT_NE(look.window.pixelAt(20.25f, 40), 0xFF18181Au) << "outline";
  EXPECT_NE(look.window.pixelAt(20.75f, 40), 0xFF18181Au) << "still the one-unit outline";
  EXPECT_EQ(look.window.pixelAt(21.25f, 40), 0xFF18181Au) << "face";
}

TEST(ControlsLookTest, FormatRowIndicatorPerState) {
  FormatRow row;
  LookFixture look(row);
  visage::OffscreenWindow& window = look.window;
  // Face height 40: the indicator is a circle of diameter 20 centred at (40, 40).
  const std::uint32_t bareFace = window.pixelAt(40, 40);

  row.setSelected(true);
  window.render();
  EXPECT_EQ(window.pixelAt(40, 40), 0xFF86CF7Au);
  EXPECT_EQ(window.pixelAt(31, 40), 0xFF86CF7Au);
  // x 28.5 lies just outside the disc, whose radius 10 puts its left edge at x 30.
  const std::uint32_t glow = window.pixelAt(28.5f, 40);
  EXPECT_GT(channel(glow, 8), channel(bareFace, 8) + 20) << "a green glow around the disc: " << std::hex << glow;

  row.setEnabled(false);
  window.render();
  // Disabled and selected: the green at alpha 0x4D over the disabled face.
  EXPECT_TRUE(colorNear(window.pixelAt(40, 40), blend(0xFF18181A, 0xFF86CF7A, 0x4D)));
  EXPECT_EQ(window.pixelAt(28.5f, 40), 0xFF18181Au) << "no glow when disabled";

  row.setSelected(false);
  window.render();
  EXPECT_EQ(window.pixelAt(40, 40), 0xFF18181Au) << "a ring, empty inside";
  // x 31.5 lies just inside the ring's left edge at x 30.
  EXPECT_TRUE(colorNear(window.pixelAt(31.5f, 40), 0xFF3C3C3C));

  row.setEnabled(true);
  window.render();
  EXPECT_EQ(window.pixelAt(40, 40), bareFace);
  // Enabled ring: white at 0x59 over the face, with tolerance 3 for the ring's antialiasing.
  EXPECT_TRUE(colorNear(window.pixelAt(31.5f, 40), blend(window.pixelAt(40, 40), 0xFFFFFFFF, 0x59), 3));
}

TEST(ControlsLookTest, FormatRowTextColors) {
  // A big size gives glyph stems whose inside pixels carry the plain text colour.
  struct Case {
    const char* name;
    bool enabled;
    bool needsUpdate;
    std::uint32_t nameColor;
    std::uint32_t statusColor;
  };
  const Case cases[] = {
      {"up to date", true, false, 0xFFE0E0E0, 0xFF8C8C8C},
      {"needs update", true, true, 0xFFE0E0E0, 0xFFD3C55F},
      {"disabled, needs update", false, true, 0xFF3C3C3C, 0xFF3C3C3C},
  };
  // A single "I" at size 30 has stems wide enough that inkiest finds a pixel of the plain text
  // colour, so exact equality holds.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FormatRow row;
    LookFixture look(row);
    row.setFontSize(30);
    row.setName("I");
    row.setStatus("I");
    row.setNeedsUpdate(c.needsUpdate);
    row.setEnabled(c.enabled);
    look.window.render();
    // Name box from x 60, status box ending at 110.
    const std::uint32_t face = look.window.pixelAt(85, 40);
    EXPECT_EQ(inkiest(look.window, 60, 25, 15, 30, face), c.nameColor);
    EXPECT_EQ(inkiest(look.window, 95, 25, 15, 30, face), c.statusColor);
  }
}

TEST(ControlsLookTest, FormatRowStatusEndsAQuarterFaceHeightBeforeTheRightEdge) {
  FormatRow row;
  LookFixture look(row);
  row.setFontSize(30);
  row.setStatus("III");
  look.window.render();
  // With the face right edge at 20 + 100 = 120 and a quarter of e = 40 being 10, the status must
  // end at x 110.
  const std::uint32_t face = look.window.pixelAt(100, 40);
  // Face right edge 120, e = 40: the status box ends at 110.
  EXPECT_FALSE(hasInk(look.window, 110, 22, 9, 36, face));
  // Together with the check above, ink in 100..110 and none in 110..119 pins the right end of the
  // text at x 110.
  EXPECT_TRUE(hasInk(look.window, 100, 22, 10, 36, face));
}

// An icon button, pressed so that its icon shows in the accent colour while the label stays grey.
struct PressedButton {
  // Members are built in declaration order: root and button exist before the window that is built
  // from root. Pressing at the face centre keeps the button pressed for the render, so its icon
  // takes the accent.
  PressedButton(Icon icon, const std::string& label, float faceWidth, float scale = 1.0f)
      : button(icon, label), window(root, 300, 100, scale) {
    root.addChild(&button);
    button.setFontSize(16);
    place(faceWidth);
    window.mouseMove(10 + faceWidth / 2, 50);
    window.mouseDown(10 + faceWidth / 2, 50, 1);
    window.render();
  }
  // Inset 0 makes the face and the frame the same: x 10..10 + faceWidth, y 30..70.
  void place(float faceWidth) { button.setFaceBounds(10, 30, faceWidth, 40, 0); }
  // Logical x of the first and last columns inside the face that hold a matching pixel; the
  // outline (accent while pressed) is left out. Negative when none does.
  std::pair<float, float> columnsOf(const std::function<bool(std::uint32_t)>& match, float faceWidth) {
    const float scale = window.host().dpiScale();
    int first = -1;
    int last = -1;
    // The scan starts two units inside each face edge (x 12 to 8 + faceWidth, y 32..68), so the
    // outline is left out; the inner break counts each column at most once.
    for (int px = static_cast<int>(12 * scale); px < static_cast<int>((8 + faceWidth) * scale); ++px)
      for (int py = static_cast<int>(32 * scale); py < static_cast<int>(68 * scale); ++py)
        if (match(window.pixel(px, py))) {
          if (first < 0)
            first = px;
          last = px;
          break;
        }
    // When nothing matches, first stays −1 and returns −1 / scale; second is the right edge of the
    // last matching column.
    return {first / scale, (last + 1) / scale};
  }
  Backdrop root;
  IconButton button;
  visage::OffscreenWindow window;
};

bool isAccent(std::uint32_t pixel) {
  // The accent 0xFF3FADAE passes with green 0xAD = 173 against red 0x3F = 63; greys and the face
  // fail.
  return channel(pixel, 8) > channel(pixel, 16) + 40;
}

bool isLabel(std::uint32_t pixel) {
  // Red above 0x60 admits the light grey label, but not the dark face or the disabled grey 0x3C.
  return !isAccent(pixel) && channel(pixel, 16) > 0x60;
}

// The label's advance width in logical units, as the button measures it.
float labelWidth(const std::string& label, float size) {
  // The width is measured at scale 1, so it is already in logical units and needs no division.
  const visage::Font font = kvinstaller::uiFont(size, 1.0f);
  const std::u32string text = visage::String::convertUtf8ToUtf32(label);
  return font.nativeStringWidth(text.c_str(), static_cast<int>(text.size()));
}

TEST(ControlsLookTest, IconButtonFallsBackToTheLabelWhenNarrowAndCentresTheGroupWhenWide) {
  // Face height 40: icon 24, gap 7.2; the content needs gap + icon + gap + label.
  const float needed = 7.2f + 24 + 7.2f + labelWidth("Install", 16);
  // narrow falls at least one unit short of the content; wide leaves about 60 spare.
  const float narrow = std::floor(needed) - 1;
  const float wide = std::ceil(needed) + 60;

  PressedButton fixture(Icon::Install, "Install", narrow);
  auto accent = fixture.columnsOf(isAccent, narrow);
  auto label = fixture.columnsOf(isLabel, narrow);
  EXPECT_LT(accent.first, 0) << "no icon when the face is narrow";
  ASSERT_GE(label.first, 10);
  EXPECT_NEAR((label.first + label.second) / 2, 10 + narrow / 2, 2.0) << "the lone label is centred";

  fixture.place(wide);
  fixture.window.render();
  accent = fixture.columnsOf(isAccent, wide);
  label = fixture.columnsOf(isLabel, wide);
  ASSERT_GE(accent.first, 10) << "the icon is back when the face is wide";
  EXPECT_LT(accent.second, label.first) << "icon, then label";
  // The group is icon, gap and label, i.e. needed minus the leading gap, centred in a face
  // starting at x 10. The icon's centre is then half of 24 in, and the label starts after the icon
  // and one gap.
  const float groupLeft = 10 + (wide - (needed - 7.2f)) / 2;
  EXPECT_NEAR((accent.first + accent.second) / 2, groupLeft + 12, 2.0) << "icon and label centred as one group";
  EXPECT_NEAR(label.first, groupLeft + 24 + 7.2f, 2.0);
}

TEST(ControlsLookTest, IconButtonColorsPerState) {
  // At double scale the strokes are three pixels wide, so some pixels carry the plain colour.
  const float width = 160;
  PressedButton fixture(Icon::Settings, "Settings", width, 2.0f);
  visage::OffscreenWindow& window = fixture.window;
  // The accent is matched within 1 per channel, i.e. its plain colour.
  EXPECT_GE(fixture.columnsOf([](std::uint32_t p) { return distance(p, 0xFF3FADAE) <= 1; }, width).first, 10)
      << "pressed icon in the accent colour";

  fixture.button.setEnabled(false);
  window.render();
  EXPECT_LT(fixture.columnsOf(isAccent, width).first, 0);
  // Disabled strokes must hit the grey 0x3C exactly somewhere, which the three-pixel strokes at
  // double scale allow.
  const auto grey = [](std::uint32_t p) { return p == 0xFF3C3C3Cu; };
  const auto both = fixture.columnsOf(grey, width);
  EXPECT_GE(both.first, 10) << "grey icon";
  // A pixel counts as brighter when it stands further from the disabled face 0xFF18181A than the
  // grey does.
  const auto brighter = [](std::uint32_t p) { return distance(p, 0xFF18181A) > distance(0xFF3C3C3C, 0xFF18181A); };
  EXPECT_LT(fixture.columnsOf(brighter, width).first, 0) << "nothing brighter than the disabled grey";
}

TEST(ControlsLookTest, IconValuesAboveNineShowTheFolder) {
  // Each icon is rendered pressed at scale 2 with an empty label, so the full native pixel dumps
  // differ only by icon.
  const auto render = [](Icon icon) {
    PressedButton fixture(icon, "", 120, 2.0f);
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < fixture.window.nativeHeight(); ++y)
      for (int x = 0; x < fixture.window.nativeWidth(); ++x)
        pixels.push_back(fixture.window.pixel(x, y));
    return pixels;
  };
  const std::vector<std::uint32_t> folder = render(Icon::Browse);
  EXPECT_NE(render(Icon::Email), folder);
  EXPECT_NE(render(Icon::SelectAll), folder);
  for (int value : {10, 11, 12, 255, 100000, -1}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(render(static_cast<Icon>(value)), folder);
  }
}

TEST(ControlsLookTest, EveryIconDrawsSomething) {
  // Values 0 through 10 must each draw at least one accent pixel inside the face.
  for (int value = 0; value <= 10; ++value) {
    SCOPED_TRACE(value);
    PressedButton fixture(static_cast<Icon>(value), "", 120);
    EXPECT_GE(fixture.columnsOf(isAccent, 120).first, 10);
  }
}

TEST(ControlsLookTest, CloseButtonRingAndCross) {
  Backdrop root;
  visage::OffscreenWindow window(root, 100, 100);
  CloseButton close;
  root.addChild(&close);
  close.setBounds(10, 10, 40, 50);  // s = 40, line width 2.4
  window.render();
  // x 11.5 falls within the 2.4-wide ring line starting at the left edge x 10.
  EXPECT_EQ(window.pixelAt(11.5f, 30), 0xFFE0E0E0u) << "ring, left";
  EXPECT_EQ(window.pixelAt(30.5f, 30.5f), 0xFFE0E0E0u) << "cross, centre";
  EXPECT_EQ(window.pixelAt(30.5f, 16), kBackdrop) << "between ring and cross";
  // y 55 lies below 10 + 40 = 50, so the button's square extends only as far as its 40-unit
  // shorter side.
  EXPECT_EQ(window.pixelAt(30.5f, 55), kBackdrop) << "the button is as big as its shorter side";

  // Pressing turns both ring and cross to the accent; the release below returns the cross to light
  // grey.
  window.mouseMove(30, 30);
  window.mouseDown(30, 30, 1);
  window.render();
  EXPECT_EQ(window.pixelAt(11.5f, 30), 0xFF3FADAEu);
  EXPECT_EQ(window.pixelAt(30.5f, 30.5f), 0xFF3FADAEu);
  window.mouseUp(30, 30, 1);
  window.render();
  EXPECT_EQ(window.pixelAt(30.5f, 30.5f), 0xFFE0E0E0u);
}

TEST(ControlsLookTest, LabelDrawsOneLineInItsColorAndJustification) {
  Backdrop root;
  visage::OffscreenWindow window(root, 300, 100);
  Label label;
  root.addChild(&label);
  label.setBounds(0, 0, 300, 100);
  label.setFontSize(30);
  label.setText("III III III III III III III III III III III III");
  window.render();
  // Only the first 20 units are probed, so ink there shows the text starts at the left edge.
  EXPECT_EQ(inkiest(window, 0, 0, 20, 100, kBackdrop), 0xFFE0E0E0u) << "left-justified by default";
  // At size 30, centred in a 100-unit height, the top 30 rows stay empty.
  EXPECT_EQ(inkiest(window, 0, 0, 300, 30, kBackdrop), kBackdrop) << "one line, vertically centred";

  label.setColor(0xFF112233);
  label.setText("III");
  label.setJustification(visage::Font::kRight);
  window.render();
  EXPECT_EQ(inkiest(window, 0, 0, 200, 100, kBackdrop), kBackdrop);
  EXPECT_EQ(inkiest(window, 250, 0, 50, 100, kBackdrop), 0xFF112233u);

  // Empty text must draw nothing at all.
  label.setText("");
  window.render();
  EXPECT_EQ(inkiest(window, 0, 0, 300, 100, kBackdrop), kBackdrop);
}

// ---- TextBlock height

TEST(ControlsTextTest, HeightForWidthCountsWrappedLines) {
  // Scale 1.5 checks a non-integer ratio between native and logical line heights.
  for (float scale : {1.0f, 2.0f, 1.5f}) {
    SCOPED_TRACE(scale);
    const float size = 14;
    const visage::Font font = kvinstaller::uiFont(size, scale);
    const float line = static_cast<float>(font.nativeLineHeight()) / scale;
    const std::u32string word = U"word ";
    // Room for one word and its blank, not for two words.
    const float oneWord = font.nativeStringWidth(word.c_str(), static_cast<int>(word.size())) / scale + 1.0f;

    TextBlock block;
    block.setFontSize(size);
    // Empty text and non-positive widths give zero height.
    EXPECT_EQ(block.heightForWidth(100, scale), 0.0f) << "empty text";
    block.setText("word");
    EXPECT_EQ(block.heightForWidth(0, scale), 0.0f);
    EXPECT_EQ(block.heightForWidth(-5, scale), 0.0f);
    EXPECT_EQ(block.heightForWidth(500, scale), line) << "one short line";

    std::string text = "word";
    for (int words = 1; words <= 4; ++words) {
      block.setText(text);
      // At oneWord width each word wraps onto its own line, so the height is words × line.
      EXPECT_EQ(block.heightForWidth(oneWord, scale), line * static_cast<float>(words)) << text;
      EXPECT_EQ(block.heightForWidth(1000, scale), line) << text;
      text += " word";
    }
    // Four lines: a, b, the empty line, then c.
    block.setText("a\nb\n\nc");
    EXPECT_EQ(block.heightForWidth(500, scale), 4 * line) << "hard breaks, an empty line included";
  }
}

TEST(ControlsTextTest, TextBlockDrawsTheLinesItsHeightCounts) {
  Backdrop root;
  visage::OffscreenWindow window(root, 400, 400);
  TextBlock block;
  root.addChild(&block);
  block.setFontSize(20);
  block.setColor(0xFF102030);
  block.setText("Install Install Install Install Install");
  const float width = 150;
  const float height = block.heightForWidth(width, 1.0f);
  // At scale 1, native line height equals logical.
  const float line = static_cast<float>(kvinstaller::uiFont(20, 1.0f).nativeLineHeight());
  // Five words in 150 units must wrap onto at least three lines, or the checks below would mean
  // little.
  ASSERT_GE(height, 3 * line);
  // The bounds are 100 units taller than the counted height, so an extra drawn line would show up
  // in the empty band below.
  block.setBounds(0, 0, width, height + 100);
  window.render();
  EXPECT_NE(inkiest(window, 0, height - line, width, line, kBackdrop), kBackdrop) << "ink on the last line";
  EXPECT_EQ(inkiest(window, 0, height, width, 100, kBackdrop), kBackdrop) << "nothing below it";
  EXPECT_EQ(inkiest(window, width, 0, 250, 400, kBackdrop), kBackdrop) << "wrapped at the width";
  EXPECT_NE(inkiest(window, 0, 0, 30, line, kBackdrop), kBackdrop) << "top-left";

  // Centring moves the lines down within the box of height + 100, so the top 30 rows fall empty.
  block.setJustification(visage::Font::kCenter);
  window.render();
  EXPECT_EQ(inkiest(window, 0, 0, width, 30, kBackdrop), kBackdrop) << "centred vertically now";
}

}  // namespace
