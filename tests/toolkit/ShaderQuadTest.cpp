// A per-pixel effect computed over the visible part of its quad, and skipped when unseen.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "toolkit/Canvas.h"
#include "toolkit/EventTimer.h"
#include "toolkit/OffscreenWindow.h"
#include "toolkit/ShaderQuad.h"

namespace {

// Encodes the quad-local position in the pixel: green = x, blue = y.
class PositionEffect : public visage::ShaderEffect {
 public:
  // Called once for each computed frame; it keeps the context and counts frames.
  void prepare(const visage::ShaderContext& context) override {
    last = context;
    ++frames;
  }
  // Fills the half-open span [x0, x1) into out starting at index 0. Green is the low byte of x and
  // blue the low byte of y. The counter is atomic and mutable so that this const method can count
  // rows.
  void renderRow(const visage::ShaderContext&, int y, int x0, int x1, std::uint32_t* out) const override {
    rows.fetch_add(1);
    for (int x = x0; x < x1; ++x)
      out[x - x0] = 0xFF000000u | static_cast<std::uint32_t>(x & 0xFF) << 8 | static_cast<std::uint32_t>(y & 0xFF);
  }
  visage::ShaderContext last;
  int frames = 0;
  mutable std::atomic<int> rows{0};
};

// The quad is 80 x 60 inside a 50 x 40 parent, so only its top-left 50 x 40 can be seen. The cover
// is added hidden, on top and opaque, over the whole window.
struct Fixture {
  Fixture() {
    root.addChild(&parent);
    parent.addChild(&quad);
    root.addChild(&cover, false);
    cover.setOnTop(true);
    cover.setOpaque(true);
    parent.setBounds(10, 10, 50, 40);
    quad.setBounds(0, 0, 80, 60);  // partly outside its parent
    cover.setBounds(0, 0, 100, 100);
  }
  visage::Frame root;
  visage::Frame parent;
  // The test keeps this raw pointer to read the effect back, while the quad takes ownership of it.
  // effect is declared before quad, so it is set before quad is built.
  PositionEffect* effect = new PositionEffect;
  visage::ShaderQuad quad{std::unique_ptr<visage::ShaderEffect>(effect)};
  visage::Frame cover;
};

TEST(ShaderQuad, ComputesOnlyTheVisiblePixelsAndKeepsAnimating) {
  // A frozen clock gives the exact time of 2.5 s after the 2500 ms advance.
  visage::Clock::freeze();
  Fixture f;
  visage::OffscreenWindow window(f.root, 100, 100, 2.0f);
  visage::Clock::advance(std::chrono::milliseconds(2500));
  window.render();

  EXPECT_EQ(f.effect->frames, 1);
  // At scale 2 the 80 x 60 quad is 160 x 120 physical pixels, and the effect is given this full
  // size even though it is cropped.
  EXPECT_EQ(f.effect->last.width, 160) << "the whole quad, cropped or not";
  EXPECT_EQ(f.effect->last.height, 120);
  EXPECT_FLOAT_EQ(f.effect->last.time, 2.5f);
  // 40 visible logical rows at scale 2 make 80 physical rows.
  EXPECT_EQ(f.effect->rows.load(), 80) << "only the rows inside the parent";
  EXPECT_EQ(window.pixel(20, 20), 0xFF000000u);
  // Quad-local x 99 is green 0x63 and y 79 is blue 0x4F. The parent's logical offset of 10 becomes
  // 20 physical pixels.
  EXPECT_EQ(window.pixel(20 + 99, 20 + 79), 0xFF00634Fu) << "quad-local (99, 79)";
  // Physical x 120 is logical 60, the parent's right edge, so nothing is drawn there.
  EXPECT_EQ(window.pixel(20 + 100, 20 + 10), 0xFF000000u) << "clipped by the parent";
  EXPECT_TRUE(window.host().hasDamage()) << "it asks for the next frame";

  window.render();
  EXPECT_EQ(f.effect->frames, 2);
  visage::Clock::resume();
}

TEST(ShaderQuad, SkipsWorkThatCannotBeSeen) {
  Fixture f;
  visage::OffscreenWindow window(f.root, 100, 100);
  window.render();
  ASSERT_EQ(f.effect->frames, 1);

  f.cover.setVisible(true);
  // Once the opaque cover is shown, the quad itself says that computing is not worth it.
  EXPECT_FALSE(f.quad.isWorthComputing());
  window.render();
  window.render();
  EXPECT_EQ(f.effect->frames, 1) << "covered by an opaque frame";
  EXPECT_FALSE(window.host().hasDamage()) << "and asking for nothing";

  f.cover.setVisible(false);
  window.render();
  EXPECT_EQ(f.effect->frames, 2) << "shown again, it starts again";

  // The window stays shown but is unmapped, and that also stops the effect.
  window.host().setMapped(false);
  window.render();
  EXPECT_EQ(f.effect->frames, 2) << "the window cannot be seen";
  EXPECT_FALSE(window.host().hasDamage());
}

TEST(ShaderQuad, AdditiveBlendSaturates) {
  struct Grey : visage::ShaderEffect {
    // Every pixel is 0xA0 grey.
    void renderRow(const visage::ShaderContext&, int, int x0, int x1, std::uint32_t* out) const override {
      for (int x = x0; x < x1; ++x)
        out[x - x0] = 0xFFA0A0A0u;
    }
  };
  visage::Frame root;
  // Drops the root's default drawing, so that only the 10 x 10 grey square of 0x80 lies under the
  // quad.
  root.onDraw().clear();
  root.onDraw().add([](visage::Canvas& canvas) {
    canvas.setColor(0xFF808080u);
    canvas.fill(0, 0, 10, 10);
  });
  visage::ShaderQuad quad(std::make_unique<Grey>(), visage::BlendMode::Additive);
  root.addChild(&quad);
  quad.setBounds(0, 0, 20, 20);
  visage::OffscreenWindow window(root, 20, 20);
  window.render();
  // Adding 0x80 and 0xA0 gives 0x120 per channel, which saturates to 0xFF. Where the background is
  // black, the sum is just 0xA0.
  EXPECT_EQ(window.pixel(5, 5), 0xFFFFFFFFu);
  EXPECT_EQ(window.pixel(15, 15), 0xFFA0A0A0u);
}

// Frame ticks of the event loop on a frozen clock: timers, then a render.
int framesOverTicks(visage::OffscreenWindow& window, const PositionEffect& effect, int ticks) {
  // Each tick advances the frozen clock by 16667 µs, about 1/60 s, and then runs one tick of the
  // event loop. The function returns how many frames the effect computed over those ticks.
  const int before = effect.frames;
  for (int i = 0; i < ticks; ++i) {
    visage::Clock::advance(std::chrono::microseconds(16667));
    window.tick();
  }
  return effect.frames - before;
}

TEST(ShaderQuad, FrameRateSpacesFramesOverTicks) {
  struct Row {
    float rate;
    int framesIn12Ticks;
  };
  // A rate of 0 or of 60 and above computes on every tick. Lower rates space frames by ticks: 20
  // per second is 50 ms, three ticks of 16.667 ms, so 12 / 3 = 4 frames.
  const Row rows[] = {{0.0f, 12}, {60.0f, 12}, {120.0f, 12}, {30.0f, 6}, {20.0f, 4}, {15.0f, 3}, {10.0f, 2}};
  visage::Clock::freeze();
  for (const Row& row : rows) {
    Fixture f;
    f.quad.setFrameRate(row.rate);
    visage::OffscreenWindow window(f.root, 100, 100);
    // The first render always computes one frame, whatever the rate.
    window.render();
    ASSERT_EQ(f.effect->frames, 1) << "rate " << row.rate;
    EXPECT_EQ(framesOverTicks(window, *f.effect, 12), row.framesIn12Ticks) << "rate " << row.rate;
  }
  visage::Clock::resume();
}

TEST(ShaderQuad, FrameRateWaitsOutCoverAndUnmappedWindow) {
  visage::Clock::freeze();
  Fixture f;
  f.quad.setFrameRate(20.0f);
  visage::OffscreenWindow window(f.root, 100, 100);
  window.render();
  ASSERT_EQ(f.effect->frames, 1);

  // Covered while its next frame is pending: the pending frame is dropped and nothing more is
  // asked for, not even a repaint of the cover.
  f.cover.setVisible(true);
  window.render();
  EXPECT_EQ(framesOverTicks(window, *f.effect, 6), 0);
  EXPECT_FALSE(window.host().hasDamage());
  // nextDueTime() at its maximum means no timer is left waiting.
  EXPECT_EQ(visage::EventTimer::nextDueTime(), visage::Clock::TimePoint::max()) << "no timer left running";

  f.cover.setVisible(false);
  // At 20 per second the next frame comes three ticks after the one computed at once, so six ticks
  // give two frames.
  EXPECT_EQ(framesOverTicks(window, *f.effect, 6), 2) << "uncovered: at once, then three ticks later";

  window.host().setMapped(false);
  EXPECT_EQ(framesOverTicks(window, *f.effect, 6), 0);
  EXPECT_EQ(visage::EventTimer::nextDueTime(), visage::Clock::TimePoint::max());
  window.host().setMapped(true);
  // Mapping marks the whole window as needing a repaint, so invalidateAll() does that here, and
  // the first tick then computes one frame.
  window.host().invalidateAll();  // what mapping the window does
  EXPECT_EQ(framesOverTicks(window, *f.effect, 3), 1);
  visage::Clock::resume();
}

// A linear ramp, which smooth scaling keeps linear: green = 2x + 10, blue = 3y + 5.
class RampEffect : public visage::ShaderEffect {
 public:
  // With x below 80 and y below 60, green reaches at most 168 and blue at most 182, so neither
  // spills into the next channel.
  void prepare(const visage::ShaderContext& context) override { last = context; }
  void renderRow(const visage::ShaderContext&, int y, int x0, int x1, std::uint32_t* out) const override {
    rows.fetch_add(1);
    for (int x = x0; x < x1; ++x)
      out[x - x0] = 0xFF000000u | static_cast<std::uint32_t>(2 * x + 10) << 8 | static_cast<std::uint32_t>(3 * y + 5);
  }
  visage::ShaderContext last{};
  mutable std::atomic<int> rows{0};
};

TEST(ShaderQuad, LogicalResolutionComputesFewerPixelsAndScalesThemUpSmoothly) {
  for (const float scale : {2.0f, 1.0f}) {
    visage::Frame root;
    visage::Frame parent;
    auto* effect = new RampEffect;
    visage::ShaderQuad quad{std::unique_ptr<visage::ShaderEffect>(effect)};
    // The effect is computed at one pixel per logical unit and then scaled to physical pixels.
    quad.setLogicalResolution(true);
    root.addChild(&parent);
    parent.addChild(&quad);
    parent.setBounds(10, 10, 50, 40);
    quad.setBounds(0, 0, 80, 60);  // partly outside its parent
    visage::OffscreenWindow window(root, 100, 100, scale);
    window.render();

    const std::string at = "scale " + std::to_string(scale);
    EXPECT_EQ(effect->last.width, 80) << at << ": the whole quad, one pixel per logical unit";
    EXPECT_EQ(effect->last.height, 60) << at;
    // At most the 40 visible logical rows plus one row below them to blend with.
    EXPECT_LE(effect->rows.load(), 41) << at << ": the visible rows and one to blend with";
    // Centre to centre: physical pixel X lies at logical (X + 0.5) / scale - 0.5.
    double worst = 0.0;
    for (int y = 0; y < static_cast<int>(40 * scale); ++y) {
      for (int x = 0; x < static_cast<int>(50 * scale); ++x) {
        const std::uint32_t pixel = window.pixel(static_cast<int>(10 * scale) + x, static_cast<int>(10 * scale) + y);
        // At scale 2, x = 0 gives u = -0.25, clamped to 0 below, so green is 10; x = 3 gives u =
        // 1.25, so green is 12.5. At scale 1, u equals x.
        const double u = (x + 0.5) / scale - 0.5;
        const double v = std::max((y + 0.5) / scale - 0.5, 0.0);
        worst = std::max(worst, std::fabs(((pixel >> 8) & 0xFF) - (2 * std::max(u, 0.0) + 10)));
        worst = std::max(worst, std::fabs((pixel & 0xFF) - (3 * v + 5)));
        // The top 16 bits hold alpha and red, so they must be opaque and zero.
        ASSERT_EQ(pixel >> 16, 0xFF00u) << at << ", pixel " << x << "," << y;
      }
    }
    // Rounding to whole levels leaves half a level; a picture shifted by a quarter of a logical
    // pixel, or not blended, is further off.
    EXPECT_LE(worst, 0.5) << at << ": levels off the ramp";
  }
}

TEST(ShaderQuad, FrameRateFollowsThePolicy) {
  visage::Clock::freeze();
  Fixture f;
  std::vector<double> costs;
  // The policy is given the CPU seconds a frame took and answers with the rate to use.
  f.quad.setFrameRatePolicy([&](double cpuSeconds) {
    costs.push_back(cpuSeconds);
    return 20.0f;
  });
  visage::OffscreenWindow window(f.root, 100, 100);
  window.render();
  ASSERT_EQ(costs.size(), 1u) << "asked once a frame";
  EXPECT_GE(costs[0], 0.0);
  EXPECT_EQ(f.quad.frameRate(), 20.0f);
  EXPECT_EQ(framesOverTicks(window, *f.effect, 12), 4) << "20 frames a second";
  // One call for the first render and one for each of the four frames computed in the twelve
  // ticks.
  EXPECT_EQ(costs.size(), 5u);
  visage::Clock::resume();
}

}  // namespace
