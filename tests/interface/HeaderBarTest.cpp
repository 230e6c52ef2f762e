// The header bar: its children and their layout, the mouse going nowhere, and what it draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "interface/HeaderBackground.h"
#include "interface/HeaderBar.h"
#include "interface/HeaderEffect.h"
#include "interface/InstallPage.h"
#include "support/ControlInspectors.h"
#include "interface/Overlays.h"
#include "support/TestSupport.h"
#include "toolkit/Clock.h"
#include "toolkit/OffscreenWindow.h"

namespace kvinstaller {
namespace {

constexpr const char* kSubtitle = "v1.0.0 Demo for Linux";
constexpr const char* kCaption = "pluginKeeper v2.0.0";
constexpr std::uint32_t kWordmark = 0xFFE0E0E0;
constexpr std::uint32_t kGold = 0xFFFFC44D;

// Stands in for the window: counts the presses that get through to it.
class WindowStandIn : public visage::Frame {
 public:
  void mouseDown(const visage::MouseEvent&) override { ++presses; }
  int presses = 0;
};

// A header bar at the top of a square window of side `width`, placed as the window places it. The
// clock is frozen, so the background shows the same frame at every render.
struct Scene {
  Scene(float width, std::string subtitle, std::string caption, float scale = 1.0f)
      : header(std::move(subtitle), std::move(caption)), window(root, width, width, scale) {
    root.addChild(&header);
    header.setBounds(0.0f, 0.0f, width, 0.36f * width);
  }
  WindowStandIn root;
  HeaderBar header;
  visage::OffscreenWindow window;
};

class HeaderBarTest : public testing::Test {
 protected:
  void SetUp() override { visage::Clock::freeze(); }
  void TearDown() override { visage::Clock::resume(); }
};

struct Box {
  float x, y, width, height;
};

void expectBounds(const visage::Frame& frame, const Box& box, const std::string& what) {
  const float tolerance = 1e-3f;
  EXPECT_NEAR(frame.x(), box.x, tolerance) << what;
  EXPECT_NEAR(frame.y(), box.y, tolerance) << what;
  EXPECT_NEAR(frame.width(), box.width, tolerance) << what;
  EXPECT_NEAR(frame.height(), box.height, tolerance) << what;
}

std::vector<std::uint32_t> allPixels(const visage::OffscreenWindow& window) {
  std::vector<std::uint32_t> pixels;
  for (int y = 0; y < window.nativeHeight(); ++y) {
    for (int x = 0; x < window.nativeWidth(); ++x)
      pixels.push_back(window.pixel(x, y));
  }
  return pixels;
}

TEST_F(HeaderBarTest, LaysOutItsChildrenByTheWidth) {
  struct Row {
    float width;
    float height;
    Box background, band, productLogo, makerLogo, texts;
    float subtitleSize, captionSize;
  };
  const Row rows[] = {
      {600, 216, {0, 0, 600, 300}, {0, 0, 600, 84}, {24, 19.2f, 360, 27.6f}, {433.8918f, 24, 156, 20.43600f},
       {24, 49.23600f, 552, 15.6f}, 14.4f, 12},
      {400, 144, {0, 0, 400, 200}, {0, 0, 400, 56}, {16, 12.8f, 240, 18.4f}, {289.2612f, 16, 104, 13.62400f},
       {16, 32.82400f, 368, 10.4f}, 9.6f, 8},
      // A taller bar only makes the background taller.
      {600, 300, {0, 0, 600, 384}, {0, 0, 600, 84}, {24, 19.2f, 360, 27.6f}, {433.8918f, 24, 156, 20.43600f},
       {24, 49.23600f, 552, 15.6f}, 14.4f, 12},
  };
  HeaderBar header(kSubtitle, kCaption);
  for (const Row& row : rows) {
    header.setBounds(0, 0, row.width, row.height);
    const std::string name = std::to_string(static_cast<int>(row.width)) + " x " +
                             std::to_string(static_cast<int>(row.height)) + ": ";
    expectBounds(header.backgroundFrame(), row.background, name + "background");
    expectBounds(header.bandFrame(), row.band, name + "band");
    expectBounds(header.productLogoFrame(), row.productLogo, name + "product logo");
    expectBounds(header.makerLogoFrame(), row.makerLogo, name + "wordmark");
    expectBounds(header.subtitleLabel(), row.texts, name + "subtitle");
    expectBounds(header.captionLabel(), row.texts, name + "caption");
    EXPECT_NEAR(kvinstaller::LabelInspector{header.subtitleLabel()}.fontSize(), row.subtitleSize, 1e-4f) << name;
    EXPECT_NEAR(kvinstaller::LabelInspector{header.captionLabel()}.fontSize(), row.captionSize, 1e-4f) << name;
  }
}

TEST_F(HeaderBarTest, BuildsSixChildrenThatLetTheMouseThrough) {
  HeaderBar header(kSubtitle, kCaption);
  const std::vector<const visage::Frame*> expected = {&header.backgroundFrame(), &header.bandFrame(),
                                                      &header.productLogoFrame(), &header.makerLogoFrame(),
                                                      &header.subtitleLabel(), &header.captionLabel()};
  ASSERT_EQ(std::vector<const visage::Frame*>(header.children().begin(), header.children().end()), expected);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(expected[i]->isVisible()) << "child " << i;
    EXPECT_FALSE(expected[i]->isOnTop()) << "child " << i;
    EXPECT_TRUE(expected[i]->ignoresMouseEvents()) << "child " << i;
    EXPECT_FALSE(expected[i]->passesMouseToChildren()) << "child " << i;
  }
  EXPECT_FALSE(header.ignoresMouseEvents());
  EXPECT_EQ(kvinstaller::LabelInspector{header.subtitleLabel()}.text(), kSubtitle);
  EXPECT_EQ(kvinstaller::LabelInspector{header.subtitleLabel()}.color(), 0xFF8C8C8Cu);
  EXPECT_EQ(kvinstaller::LabelInspector{header.subtitleLabel()}.justification(), visage::Font::kLeft);
  EXPECT_EQ(kvinstaller::LabelInspector{header.captionLabel()}.text(), kCaption);
  EXPECT_EQ(kvinstaller::LabelInspector{header.captionLabel()}.color(), 0xFF8C8C8Cu);
  EXPECT_EQ(kvinstaller::LabelInspector{header.captionLabel()}.justification(), visage::Font::kRight);
  EXPECT_EQ(header.backgroundFrame().blendMode(), visage::BlendMode::Alpha);
  EXPECT_TRUE(header.backgroundFrame().logicalResolution());
  EXPECT_EQ(header.backgroundFrame().frameRate(), HeaderBar::kMaxBackgroundFrameRate) << "before any frame";
  EXPECT_NE(dynamic_cast<const HeaderBackground*>(header.backgroundFrame().effect()), nullptr);
  EXPECT_EQ(header.makerLogoFrame().drawables().size(), 1u);
  EXPECT_EQ(header.productLogoFrame().drawables().size(), 1u);
}

TEST_F(HeaderBarTest, ClickAnywhereDoesNothing) {
  Scene scene(600, kSubtitle, kCaption);
  scene.window.renderAll();
  const std::vector<std::uint32_t> before = allPixels(scene.window);

  // The centre of every child, a corner, and the part of the background below the band.
  const float points[][2] = {{300, 150}, {300, 40}, {60, 32}, {500, 34}, {100, 57}, {560, 57}, {1, 1}, {599, 215}};
  for (const auto& point : points) {
    EXPECT_EQ(scene.window.host().frameAt(point[0], point[1]), &scene.header)
        << "the children let (" << point[0] << ", " << point[1] << ") through to the bar";
    scene.window.click(point[0], point[1]);
  }
  EXPECT_EQ(scene.root.presses, 0) << "nothing reaches the window under the bar";
  EXPECT_EQ(scene.header.parent(), &scene.root);

  scene.window.renderAll();
  EXPECT_TRUE(allPixels(scene.window) == before) << "the clicks changed nothing drawn";
}

// The logical position of a point of the wordmark's view box (1000 by 131), in a 600-wide window.
struct Point {
  float x, y;
};
Point wordmarkPoint(const HeaderBar& header, float viewX, float viewY) {
  const visage::Frame& logo = header.makerLogoFrame();
  return {logo.x() + viewX / 1000.0f * logo.width(), logo.y() + viewY / 131.0f * logo.height()};
}

TEST_F(HeaderBarTest, DrawsTheWordmarkInOneColorEndingAtTheRightMargin) {
  Scene scene(600, kSubtitle, kCaption, 2.0f);
  scene.window.renderAll();
  std::string error;
  ASSERT_TRUE(scene.window.writePng(kvtest::testImagePath("header-600-2x.png").string(), error)) << error;

  // Points well inside shapes the file paints in different colours: the mark's bar, the first
  // letter's stem, a bar of the third letter, the last letter's top bar near its end.
  const Point inside[] = {{9, 65.5f}, {154, 65.5f}, {311, 108}, {905, 23}};
  for (const Point& view : inside) {
    const Point at = wordmarkPoint(scene.header, view.x, view.y);
    EXPECT_EQ(scene.window.pixelAt(at.x, at.y), kWordmark) << "view box point " << view.x << ", " << view.y;
  }
  // The ink ends on 96u = 576: half a logical unit further there is none.
  const Point bar = wordmarkPoint(scene.header, 905, 23);
  EXPECT_NE(scene.window.pixelAt(576.6f, bar.y), kWordmark);

  // The logotype sits at the left of its box: its ring's left edge is gold at 4u, and nothing of
  // the header's gold lies right of 27u (its 5 : 1 width at the box's height).
  EXPECT_EQ(scene.window.pixelAt(25.0f, 19.2f + 16.56f * 27.6f / 33.12f), kGold);
  int goldRight = 0;
  for (int y = 0; y < scene.window.nativeHeight(); ++y) {
    for (int x = 2 * 163; x < scene.window.nativeWidth(); ++x)
      goldRight += scene.window.pixel(x, y) == kGold ? 1 : 0;
  }
  EXPECT_EQ(goldRight, 0);
}

// The band's colour 0xCC111111 over an opaque pixel, one channel.
int overBand(int below) {
  return static_cast<int>(0x11 * 0.8 + below * 0.2 + 0.5);
}

TEST_F(HeaderBarTest, EmptyTextsDrawNothing) {
  Scene empty(600, "", "");
  empty.window.renderAll();
  std::string error;
  ASSERT_TRUE(empty.window.writePng(kvtest::testImagePath("header-600-no-texts.png").string(), error)) << error;

  // The texts' box shows the band over the background and nothing else. The background is the
  // header effect at time 0 over the 600 × 300 quad.
  HeaderEffect effect;
  const visage::ShaderContext context{600, 300, 0.0f};
  effect.prepare(context);
  std::vector<std::uint32_t> row(600);
  int largest = 0;
  for (int y = 50; y < 64; ++y) {
    effect.renderRow(context, y, 0, 600, row.data());
    for (int x = 24; x < 576; ++x) {
      for (int shift = 0; shift < 24; shift += 8) {
        const int expected = overBand(static_cast<int>((row[x] >> shift) & 0xFF));
        const int actual = static_cast<int>((empty.window.pixel(x, y) >> shift) & 0xFF);
        largest = std::max(largest, std::abs(actual - expected));
      }
    }
  }
  EXPECT_LE(largest, 1) << "levels off the band over the background";

  // One text empty: its half of the box is as with none, and the other half has its text.
  struct Row {
    const char* subtitle;
    const char* caption;
    int emptyFrom, emptyTo;  // columns that must match the render without texts
    int textFrom, textTo;    // columns where the present text has ink
  };
  const Row rows[] = {{"", kCaption, 0, 400, 450, 576}, {kSubtitle, "", 200, 600, 24, 150}};
  const std::vector<std::uint32_t> none = allPixels(empty.window);
  for (const Row& r : rows) {
    Scene scene(600, r.subtitle, r.caption);
    scene.window.renderAll();
    int differentInEmptyPart = 0;
    int differentInTextPart = 0;
    for (int y = 0; y < 216; ++y) {
      for (int x = 0; x < 600; ++x) {
        const bool different = scene.window.pixel(x, y) != none[static_cast<std::size_t>(y) * 600 + x];
        differentInEmptyPart += different && x >= r.emptyFrom && x < r.emptyTo ? 1 : 0;
        differentInTextPart += different && x >= r.textFrom && x < r.textTo && y >= 49 && y < 65 ? 1 : 0;
      }
    }
    EXPECT_EQ(differentInEmptyPart, 0) << "subtitle \"" << r.subtitle << "\", caption \"" << r.caption << "\"";
    EXPECT_GT(differentInTextPart, 100) << "subtitle \"" << r.subtitle << "\", caption \"" << r.caption << "\"";
  }
}

// Frames a second for what one frame of the background costs the processor: within 40 % of a core
// from 12 to 24 a second, 12 up to half a core, and past that what half a core allows.
TEST_F(HeaderBarTest, BackgroundFrameRateFollowsTheCostOfAFrame) {
  const struct {
    double seconds;
    float rate;
  } rows[] = {{0.0, 24.0f},       {-1.0, 24.0f},       {std::nan(""), 24.0f}, {0.005, 24.0f},
              {1.0 / 60.0, 24.0f}, {0.02, 20.0f},      {0.025, 16.0f},        {1.0 / 30.0, 12.0f},
              {0.04, 12.0f},       {1.0 / 24.0, 12.0f}, {0.05, 10.0f},        {0.25, 2.0f}};
  for (const auto& row : rows)
    EXPECT_NEAR(HeaderBar::backgroundFrameRate(row.seconds), row.rate, 1e-4f) << row.seconds << " s a frame";
}

TEST_F(HeaderBarTest, BackgroundRestsWhileCoveredOrUnmapped) {
  Scene scene(600, kSubtitle, kCaption);
  visage::Frame cover;  // what an overlay or the install page must be: opaque, on top, full size
  scene.root.addChild(&cover, false);
  cover.setOnTop(true);
  cover.setOpaque(true);
  cover.setBounds(0, 0, 600, 600);
  scene.window.render();
  const visage::ShaderQuad& background = scene.header.backgroundFrame();
  // The rate that the frame's cost chose, whatever this machine makes of it.
  EXPECT_GT(background.frameRate(), 0.0f);
  EXPECT_LE(background.frameRate(), HeaderBar::kMaxBackgroundFrameRate);
  EXPECT_TRUE(background.isWorthComputing());

  cover.setVisible(true);
  EXPECT_FALSE(background.isWorthComputing());
  scene.window.render();
  for (int tick = 0; tick < 10; ++tick) {
    visage::Clock::advance(std::chrono::milliseconds(17));
    scene.window.tick();
  }
  EXPECT_FALSE(scene.window.host().hasDamage()) << "nothing asks for frames under the cover";

  cover.setVisible(false);
  EXPECT_TRUE(background.isWorthComputing());
  scene.window.host().setMapped(false);
  EXPECT_FALSE(background.isWorthComputing());
}

TEST_F(HeaderBarTest, OverlaysAndTheFadedInPageStopTheBackground) {
  Scene scene(600, kSubtitle, kCaption);
  TextOverlay overlay("License Agreement", "Text");
  InstallPage page;
  for (visage::Frame* cover : {static_cast<visage::Frame*>(&overlay), static_cast<visage::Frame*>(&page)}) {
    scene.root.addChild(cover, false);
    cover->setOnTop(true);
    cover->setBounds(0, 0, 600, 600);
  }
  const visage::ShaderQuad& background = scene.header.backgroundFrame();
  scene.window.render();
  EXPECT_TRUE(background.isWorthComputing());

  overlay.setVisible(true);
  EXPECT_FALSE(background.isWorthComputing()) << "under an overlay";
  overlay.setVisible(false);
  EXPECT_TRUE(background.isWorthComputing());

  // The page's ground fades in over a quarter of a second; until then the header shows through.
  page.begin();
  scene.window.render();
  EXPECT_TRUE(background.isWorthComputing()) << "under the page while it fades in";
  visage::Clock::advance(std::chrono::milliseconds(300));
  scene.window.render();
  EXPECT_FALSE(background.isWorthComputing()) << "under the faded-in page";
}

// The header's own lines of an error output: a Vulkan loader or driver may print there too.
std::string headerLines(const std::string& output) {
  std::istringstream lines(output);
  std::string line;
  std::string kept;
  while (std::getline(lines, line)) {
    if (line.starts_with("Header background:"))
      kept += line + "\n";
  }
  return kept;
}

// KV_HEADER_RENDERER picks the background's renderer: the processor at once, or a device being set
// up (which the quad's own tests follow further), in any case. Another value is named on the error output with
// the values the setting takes, and means auto. The loader's own messages, asked for here, are
// not the header's.
TEST_F(HeaderBarTest, ChoosesItsRendererByTheEnvironment) {
  using Renderer = visage::ShaderQuad::Renderer;
  const struct {
    std::optional<std::string> value;
    Renderer renderer;
    const char* said;
  } cases[] = {
      {"cpu", Renderer::Processor, "Header background: drawn by the processor (the processor was chosen)\n"},
      {"Cpu", Renderer::Processor, "Header background: drawn by the processor (the processor was chosen)\n"},
      {"gpu", Renderer::Starting, ""},
      {"GPU", Renderer::Starting, ""},
      {"auto", Renderer::Starting, ""},
      {std::nullopt, Renderer::Starting, ""},
      {"fast", Renderer::Starting,
       "Header background: KV_HEADER_RENDERER: Unknown renderer \"fast\": the choices are auto, gpu and cpu; using "
       "auto\n"},
  };
  kvtest::ScopedEnv loaderMessages("VK_LOADER_DEBUG", "error,warn,info");
  for (const auto& row : cases) {
    kvtest::ScopedEnv choice("KV_HEADER_RENDERER", row.value);
    testing::internal::CaptureStderr();
    {
      HeaderBar header(kSubtitle, kCaption);
      EXPECT_EQ(header.backgroundFrame().renderer(), row.renderer) << row.value.value_or("unset");
    }
    EXPECT_EQ(headerLines(testing::internal::GetCapturedStderr()), row.said) << row.value.value_or("unset");
  }
}

}  // namespace
}  // namespace kvinstaller
