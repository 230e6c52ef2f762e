// The install page as the window shows it: its clocks, its frame requests, and rendered frames
// probed where the animation must show.
#include "interface/InstallPage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "toolkit/Canvas.h"
#include "toolkit/Clock.h"
#include "toolkit/OffscreenWindow.h"

namespace {

using namespace std::chrono_literals;
using kvinstaller::InstallPage;

constexpr float kSide = 300.0f;  // page width and height; u = 3
constexpr float kUnit = kSide / 100.0f;
constexpr std::uint32_t kBackdrop = 0xFF607080u;
// RGB (0.015, 0.03, 0.035) rounded to bytes.
constexpr std::uint32_t kGround = 0xFF040809u;

int channel(std::uint32_t argb, int shift) {
  return static_cast<int>((argb >> shift) & 0xFFu);
}
int red(std::uint32_t argb) { return channel(argb, 16); }
int green(std::uint32_t argb) { return channel(argb, 8); }
int blue(std::uint32_t argb) { return channel(argb, 0); }

bool near(std::uint32_t actual, std::uint32_t expected, int tolerance) {
  for (int shift : {16, 8, 0}) {
    if (std::abs(channel(actual, shift) - channel(expected, shift)) > tolerance)
      return false;
  }
  return true;
}

// The window's own drawing under the page, a colour the page's ground is easy to tell from.
class Backdrop : public visage::Frame {
 public:
  void draw(visage::Canvas& canvas) override {
    canvas.setColor(kBackdrop);
    canvas.fill(0, 0, width(), height());
  }
};

// A window holding the page hidden and on top, as the main window does, on a frozen clock.
class InstallPageTest : public ::testing::Test {
 protected:
  void SetUp() override { visage::Clock::freeze(); }
  void TearDown() override { visage::Clock::resume(); }

  struct Scene {
    explicit Scene(float scale = 1.0f) : window(backdrop, kSide, kSide, scale) {
      backdrop.addChild(&page, false);
      page.setOnTop(true);
      page.setBounds(0, 0, kSide, kSide);
      window.render();
    }
    // Physical pixels of a logical box, clipped to the image.
    template <typename Visit>
    void forEachPixel(float x, float y, float width, float height, Visit visit) const {
      const float scale = window.nativeWidth() / kSide;
      const int x0 = std::max(0, static_cast<int>(x * scale));
      const int y0 = std::max(0, static_cast<int>(y * scale));
      const int x1 = std::min(window.nativeWidth(), static_cast<int>((x + width) * scale));
      const int y1 = std::min(window.nativeHeight(), static_cast<int>((y + height) * scale));
      for (int py = y0; py < y1; ++py) {
        for (int px = x0; px < x1; ++px)
          visit(px / scale, py / scale, window.pixel(px, py));
      }
    }

    Backdrop backdrop;
    InstallPage page;
    visage::OffscreenWindow window;
  };

  // The page begun `shown` ago, then turned to `state` `ended` ago.
  static void play(Scene& scene, InstallPage::State state, std::chrono::milliseconds shown,
                   std::chrono::milliseconds ended) {
    scene.page.begin();
    visage::Clock::advance(shown - ended);
    if (state == InstallPage::State::Succeeded)
      scene.page.succeed("Cindervale is now installed and ready to use.");
    else if (state == InstallPage::State::Failed)
      scene.page.fail("Could not write the plug-in: No space left on device");
    visage::Clock::advance(ended);
    scene.window.render();
  }
};

TEST_F(InstallPageTest, ClocksCountFromBeginAndFromTheOutcome) {
  Scene scene;
  EXPECT_FALSE(scene.page.isVisible());
  scene.page.begin();
  EXPECT_TRUE(scene.page.isVisible());
  EXPECT_EQ(scene.page.shownSeconds(), 0.0);
  visage::Clock::advance(2500ms);
  EXPECT_EQ(scene.page.shownSeconds(), 2.5);
  visage::Clock::advance(1ns);
  EXPECT_EQ(scene.page.shownSeconds(), 2.500000001);

  scene.page.succeed("done");
  visage::Clock::advance(250ms);
  EXPECT_EQ(scene.page.endedSeconds(), 0.25f);
  scene.page.fail("broken");  // restarts the end clock
  EXPECT_EQ(scene.page.endedSeconds(), 0.0f);
  visage::Clock::advance(1400ms);
  EXPECT_EQ(scene.page.endedSeconds(), 1.4f);

  scene.page.begin();  // restarts the shown clock only
  EXPECT_EQ(scene.page.shownSeconds(), 0.0);
  EXPECT_EQ(scene.page.endedSeconds(), 1.4f);
}

// Running asks for frames for ever; each outcome stops once its end animation is over, and the
// last frame stays.
TEST_F(InstallPageTest, AsksForFramesUntilTheEndAnimationIsOver) {
  const struct {
    const char* name;
    InstallPage::State state;
    std::chrono::milliseconds ended;
    bool asks;
  } rows[] = {
      {"running", InstallPage::State::Running, 0ms, true},
      {"success, texts still fading in", InstallPage::State::Succeeded, 1190ms, true},
      {"success over", InstallPage::State::Succeeded, 1210ms, false},
      {"failure, particles still fading", InstallPage::State::Failed, 1390ms, true},
      {"failure over", InstallPage::State::Failed, 1410ms, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Scene scene;
    EXPECT_FALSE(scene.window.host().hasDamage()) << "a hidden page asks for nothing";
    play(scene, row.state, 10s, row.ended);
    EXPECT_EQ(scene.window.host().hasDamage(), row.asks);
    visage::Clock::advance(5s);
    scene.window.render();
    EXPECT_EQ(scene.window.host().hasDamage(), row.state == InstallPage::State::Running);
  }
}

TEST_F(InstallPageTest, GroundFadesInOverTheWindow) {
  const struct {
    std::chrono::milliseconds shown;
    std::uint32_t corner;
  } rows[] = {
      {0ms, kBackdrop},
      // Half of the ground over half of the backdrop.
      {125ms, 0xFF323C45u},
      {250ms, kGround},
      {3s, kGround},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.shown.count());
    Scene scene;
    play(scene, InstallPage::State::Running, row.shown, 0ms);
    for (const auto& [x, y] : {std::pair{1.0f, 1.0f}, {kSide - 1, kSide - 1}, {kSide - 1, 1.0f}})
      EXPECT_TRUE(near(scene.window.pixelAt(x, y), row.corner, 1)) << std::hex << scene.window.pixelAt(x, y);
  }
}

// The sphere is white and bright, centred at (50u, 44u), with "Installing..." under it.
TEST_F(InstallPageTest, RunningShowsBrightWhiteParticlesAndTheStatus) {
  for (float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    Scene scene(scale);
    play(scene, InstallPage::State::Running, 1s, 0ms);
    std::uint32_t brightest = 0;
    int litPixels = 0;
    const float centreX = 50 * kUnit, centreY = 44 * kUnit, radius = 18 * kUnit;
    scene.forEachPixel(centreX - radius, centreY - radius, 2 * radius, 2 * radius,
                       [&](float, float, std::uint32_t pixel) {
                         if (green(pixel) > green(brightest))
                           brightest = pixel;
                         litPixels += !near(pixel, kGround, 2);
                       });
    EXPECT_GE(green(brightest), 200) << std::hex << brightest;
    EXPECT_NEAR(red(brightest), green(brightest), 12) << std::hex << brightest;
    EXPECT_NEAR(blue(brightest), green(brightest), 12) << std::hex << brightest;
    EXPECT_GT(litPixels, 200 * scale * scale);

    int textPixels = 0;
    scene.forEachPixel(6 * kUnit, 68 * kUnit, 88 * kUnit, 20 * kUnit,
                       [&](float, float, std::uint32_t pixel) { textPixels += green(pixel) > 120; });
    EXPECT_GT(textPixels, 20 * scale * scale) << "the status text";
  }
}

// Once the success animation is over only the ground and the two texts remain.
TEST_F(InstallPageTest, SuccessEndsWithTheGroundAndTheTextsOnly) {
  Scene scene;
  play(scene, InstallPage::State::Succeeded, 10s, 1300ms);
  const float centreY = 44 * kUnit;
  // The text boxes with a unit of margin for antialiasing.
  const auto inTexts = [&](float x, float y) {
    const bool title = y >= centreY - 8.5f * kUnit && y < centreY + 8.5f * kUnit;
    const bool message = x >= 7 * kUnit && x < 93 * kUnit && y >= centreY + 3.125f * kUnit &&
                         y < centreY + 17.125f * kUnit;
    return title || message;
  };
  int stray = 0, titlePixels = 0, messagePixels = 0;
  scene.forEachPixel(0, 0, kSide, kSide, [&](float x, float y, std::uint32_t pixel) {
    if (!inTexts(x, y))
      stray += !near(pixel, kGround, 1);
    else if (green(pixel) > 120)
      (y < centreY + 3.125f * kUnit ? titlePixels : messagePixels)++;
  });
  EXPECT_EQ(stray, 0);
  EXPECT_GT(titlePixels, 50);
  EXPECT_GT(messagePixels, 20);
}

// At 0.3 s into a failure the particles are fully red and brightest, and the text has not begun.
TEST_F(InstallPageTest, FailureTurnsTheParticlesRed) {
  Scene scene;
  play(scene, InstallPage::State::Failed, 10s, 300ms);
  std::uint32_t brightest = 0;
  long redSum = 0, greenSum = 0;
  scene.forEachPixel(0, 0, kSide, kSide, [&](float, float, std::uint32_t pixel) {
    if (red(pixel) > red(brightest))
      brightest = pixel;
    redSum += red(pixel) - red(kGround);
    greenSum += green(pixel) - green(kGround);
  });
  EXPECT_GE(red(brightest), 200) << std::hex << brightest;
  EXPECT_LT(green(brightest), red(brightest) - 40) << std::hex << brightest;
  EXPECT_GT(redSum, 3 * greenSum);
}

// After the burst the error text stands alone, centred on the sphere's place, not hung from the
// top of its box as "Installing..." is.
TEST_F(InstallPageTest, FailureEndsWithTheErrorCentred) {
  Scene scene;
  play(scene, InstallPage::State::Failed, 10s, 1500ms);
  const float centreY = 44 * kUnit;
  int stray = 0, textPixels = 0;
  double rowSum = 0.0;
  scene.forEachPixel(0, 0, kSide, kSide, [&](float x, float y, std::uint32_t pixel) {
    const bool inBox = x >= 7 * kUnit && x < 93 * kUnit && y >= centreY - 16 * kUnit && y < centreY + 16 * kUnit;
    if (!inBox) {
      stray += !near(pixel, kGround, 1);
    } else if (green(pixel) > 120) {
      ++textPixels;
      rowSum += y;
    }
  });
  EXPECT_EQ(stray, 0);
  ASSERT_GT(textPixels, 50);
  // Ink sits a little above the middle of its line box (room for descenders); hung from the top of
  // the box it would centre near 31u.
  EXPECT_NEAR(rowSum / textPixels, centreY, 3 * kUnit);
}

}  // namespace
