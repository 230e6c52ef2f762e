#include "interface/HeaderBar.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "interface/HeaderBackground.h"
#include "resources/embedded_files.h"
#include "toolkit/Brush.h"
#include "toolkit/Canvas.h"
#include "toolkit/Color.h"

namespace kvinstaller {
namespace {

constexpr std::uint32_t kBandColor = 0xCC111111;
constexpr std::uint32_t kWordmarkColor = 0xFFE0E0E0;
constexpr std::uint32_t kTextColor = 0xFF8C8C8C;
// Width over height of the wordmark's view box (1000 : 131), and where its ink ends.
constexpr float kWordmarkAspect = 7.633588f;
constexpr float kWordmarkInkEnd = 0.91095f;

constexpr const char* kRendererSetting = "KV_HEADER_RENDERER";

// KV_HEADER_RENDERER: auto (the default), gpu (also a Vulkan device that runs on the processor)
// or cpu, in any case. Another value is named on the error output and means auto.
visage::RendererChoice rendererChoice() {
  const char* value = std::getenv(kRendererSetting);
  visage::RendererChoice choice = visage::RendererChoice::Auto;
  std::string error;
  if (value && !visage::parseRendererChoice(value, choice, error))
    std::fprintf(stderr, "Header background: %s: %s; using auto\n", kRendererSetting, error.c_str());
  return choice;
}

// A knob for benchmarks and tests: KV_HEADER_EFFECT_LANES=8 caps the background at the kernel that
// processors without AVX-512 run. Unset (or not a number), the widest kernel the processor has.
int backgroundLanes() {
  const char* value = std::getenv("KV_HEADER_EFFECT_LANES");
  int lanes = 0;
  if (!value || std::from_chars(value, value + std::strlen(value), lanes).ec != std::errc() || lanes <= 0)
    return 16;
  return lanes;
}

}  // namespace

HeaderBar::HeaderBar(std::string subtitleText, std::string captionText)
    : background(std::make_unique<HeaderBackground>(backgroundLanes()), visage::BlendMode::Alpha) {
  makerLogo.load(resources::svg::logo_kelvane_svg);

  addChild(&background, true);
  addChild(&band, true);
  productLogo.load(resources::svg::logo_svg);
  productLogo.setIgnoresMouseEvents(true, false);
  addChild(&productLogo, true);
  addChild(&makerLogo, true);
  addChild(&subtitle, true);
  addChild(&caption, true);

  background.setIgnoresMouseEvents(true, false);
  band.setIgnoresMouseEvents(true, false);
  makerLogo.setIgnoresMouseEvents(true, false);

  // The file's own colours do not matter: the wordmark is one flat colour.
  for (const auto& drawable : makerLogo.drawables())
    drawable->setAllFillBrush(visage::Brush::solid(visage::Color(kWordmarkColor)));
  makerLogo.redrawAll();

  band.onDraw().clear();
  band.onDraw().add([this](visage::Canvas& canvas) {
    canvas.setColor(kBandColor);
    canvas.fill(0.0f, 0.0f, band.width(), band.height());
  });

  subtitle.setText(std::move(subtitleText));
  subtitle.setColor(kTextColor);
  caption.setText(std::move(captionText));
  caption.setColor(kTextColor);
  caption.setJustification(visage::Font::kRight);

  // A soft background: at display scales above 1 it is computed at logical resolution and scaled
  // up, while the band, the logos and the texts over it stay sharp.
  background.setLogicalResolution(true);
  background.setFrameRate(kMaxBackgroundFrameRate);
  background.setFrameRatePolicy(backgroundFrameRate);
  background.onRendererChanged = [this] {
    if (background.renderer() == visage::ShaderQuad::Renderer::GraphicsCard)
      std::fprintf(stderr, "Header background: drawn by %s through Vulkan\n", background.rendererDetail().c_str());
    else if (background.renderer() == visage::ShaderQuad::Renderer::Processor)
      std::fprintf(stderr, "Header background: drawn by the processor (%s)\n", background.rendererDetail().c_str());
  };
  visage::GpuOptions options;
  options.choice = rendererChoice();
  options.gpuChoiceHint = std::string(kRendererSetting) + "=gpu";
  background.setShaders(resources::shaders::vs_header, resources::shaders::fs_header, std::move(options));
}

float HeaderBar::backgroundFrameRate(double cpuSecondsPerFrame) {
  if (!(cpuSecondsPerFrame > 0.0))
    return kMaxBackgroundFrameRate;
  const double withinShare = kBackgroundShare / cpuSecondsPerFrame;
  if (withinShare >= kMinBackgroundFrameRate)
    return static_cast<float>(std::min<double>(withinShare, kMaxBackgroundFrameRate));
  if (kMinBackgroundFrameRate * cpuSecondsPerFrame <= kBackgroundCeiling)
    return kMinBackgroundFrameRate;
  return static_cast<float>(kBackgroundCeiling / cpuSecondsPerFrame);
}

HeaderBar::~HeaderBar() = default;

void HeaderBar::resized() {
  const float w = width();
  const float h = height();
  const float u = 0.01f * w;
  const float wordmarkWidth = 26.0f * u;
  const float wordmarkHeight = wordmarkWidth / kWordmarkAspect;
  const float textTop = 4.0f * u + wordmarkHeight + 0.8f * u;

  // Reaches 14u below the bar, so the effect's centre sits in the middle of the part the band
  // leaves uncovered; only the part inside the bar shows.
  background.setBounds(0.0f, 0.0f, w, h + 14.0f * u);
  band.setBounds(0.0f, 0.0f, w, 14.0f * u);
  // The logotype keeps its 5 : 1 shape at the box's height, held at the box's left edge.
  productLogo.setBounds(4.0f * u, 3.2f * u, 60.0f * u, 4.6f * u);
  // The end of the wordmark's ink, not of its box, lines up with the right margin.
  makerLogo.setBounds(96.0f * u - kWordmarkInkEnd * wordmarkWidth, 4.0f * u, wordmarkWidth, wordmarkHeight);
  subtitle.setBounds(4.0f * u, textTop, 92.0f * u, 2.6f * u);
  subtitle.setFontSize(2.4f * u);
  caption.setBounds(4.0f * u, textTop, 92.0f * u, 2.6f * u);
  caption.setFontSize(2.0f * u);
}

}  // namespace kvinstaller
