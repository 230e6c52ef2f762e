#include "interface/Overlays.h"

#include <cstdint>
#include <string>
#include <utility>

#include "toolkit/Canvas.h"
#include "toolkit/Font.h"
#include "toolkit/String.h"

namespace kvinstaller {
namespace {

constexpr std::uint32_t kBackground = 0xFF111111;
constexpr std::uint32_t kTextColor = 0xFFE0E0E0;
constexpr float kTitleSize = 4.0f;
constexpr float kBodySize = 2.6f;
// The scrolling frame, its bar, and the gap the bar leaves at the text's right, in units.
constexpr float kScrollX = 4.0f;
constexpr float kScrollY = 12.0f;
constexpr float kScrollWidth = 92.0f;
constexpr float kScrollHeight = 76.0f;
constexpr float kBarWidth = 1.5f;

// Adds the scrolling frame to the overlay, with `content` as its one scrolled child.
void addScrolled(visage::Frame& overlay, visage::ScrollableFrame& scroll, visage::Frame& content) {
  overlay.addChild(&scroll, true);
  scroll.scrollableLayer().setVisible(true);
  scroll.scrollableLayer().addChild(&content, true);
}

// Places the scrolling frame and its bar for the unit u; returns the width left to the content.
float placeScrollFrame(visage::ScrollableFrame& scroll, float u) {
  scroll.setBounds(kScrollX * u, kScrollY * u, kScrollWidth * u, kScrollHeight * u);
  scroll.scrollBar().setBounds(kScrollWidth * u - kBarWidth * u, 0.0f, kBarWidth * u, kScrollHeight * u);
  return kScrollWidth * u - 2.0f * kBarWidth * u;
}

}  // namespace

// ---- Overlay

Overlay::Overlay(std::string title) : title(std::move(title)) {
  // It fills its bounds: whatever lies under it (the header's animated background) can rest.
  setOpaque(true);
  addChild(&close, true);
  // Hiding is all a close does: the window is not told and nothing is reset.
  close.onClick = [this] { setVisible(false); };
}

Overlay::~Overlay() = default;

void Overlay::draw(visage::Canvas& canvas) {
  const float u = width() / 100.0f;
  canvas.setColor(kBackground);
  canvas.fill(0.0f, 0.0f, width(), height());
  canvas.setColor(kTextColor);
  const visage::Font font = uiFont(kTitleSize * u, dpiScale());
  const visage::String text(visage::String::convertUtf8ToUtf32(title));
  if (!text.isEmpty())
    canvas.text(text, font, visage::Font::kLeft, 4.0f * u, 3.0f * u, 74.0f * u, 6.0f * u);
}

void Overlay::resized() {
  const float u = width() / 100.0f;
  close.setBounds(91.0f * u, 3.5f * u, 5.0f * u, 5.0f * u);
  layout();
}

void Overlay::dpiChanged() {
  layout();
}

// ---- TextOverlay

TextOverlay::TextOverlay(std::string title, const std::string& text) : Overlay(std::move(title)) {
  addScrolled(*this, scroll, body);
  body.setText(text);
}

TextOverlay::~TextOverlay() = default;

void TextOverlay::layout() {
  const float u = width() / 100.0f;
  const float columnWidth = placeScrollFrame(scroll, u);
  body.setFontSize(kBodySize * u);
  body.setBounds(0.0f, 0.0f, columnWidth, body.heightForWidth(columnWidth, dpiScale()));
}

// ---- ChangelogOverlay

ChangelogOverlay::ChangelogOverlay(std::string title, const std::string& changelog) : Overlay(std::move(title)) {
  addScrolled(*this, scroll, text);
  text.setText(changelog);
}

ChangelogOverlay::~ChangelogOverlay() = default;

void ChangelogOverlay::layout() {
  const float u = width() / 100.0f;
  const float columnWidth = placeScrollFrame(scroll, u);
  // Setting the unit drops the kept layout, so a change of scale alone lays the text out again.
  text.setUnit(u);
  text.arrange(columnWidth, dpiScale());
  text.setBounds(0.0f, 0.0f, columnWidth, text.laidOutHeight());
}

}  // namespace kvinstaller
