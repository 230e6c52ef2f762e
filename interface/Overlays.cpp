#include "interface/Overlays.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "toolkit/Canvas.h"
#include "toolkit/Font.h"
#include "toolkit/MouseEvent.h"
#include "toolkit/String.h"
#include "toolkit/Text.h"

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

void placeScrollFrame(visage::ScrollableFrame& scroll, float u) {
  scroll.setBounds(kScrollX * u, kScrollY * u, kScrollWidth * u, kScrollHeight * u);
  scroll.scrollBar().setBounds(kScrollWidth * u - kBarWidth * u, 0.0f, kBarWidth * u, kScrollHeight * u);
}

float contentWidth(float u) {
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
  addChild(&scroll, true);
  scroll.scrollableLayer().setVisible(true);
  scroll.scrollableLayer().addChild(&body, true);
  body.setText(text);
}

TextOverlay::~TextOverlay() = default;

void TextOverlay::layout() {
  const float u = width() / 100.0f;
  placeScrollFrame(scroll, u);
  body.setFontSize(kBodySize * u);
  const float columnWidth = contentWidth(u);
  body.setBounds(0.0f, 0.0f, columnWidth, body.heightForWidth(columnWidth, dpiScale()));
}

// ---- ChangelogOverlay

ChangelogOverlay::ChangelogOverlay(std::string title, const std::string& changelog) : Overlay(std::move(title)) {
  addChild(&scroll, true);
  scroll.scrollableLayer().setVisible(true);
  scroll.scrollableLayer().addChild(&text, true);
  text.setText(changelog);
}

ChangelogOverlay::~ChangelogOverlay() = default;

void ChangelogOverlay::layout() {
  const float u = width() / 100.0f;
  placeScrollFrame(scroll, u);
  // Setting the unit drops the kept layout, so a change of scale alone lays the text out again.
  text.setUnit(u);
  const float columnWidth = contentWidth(u);
  text.arrange(columnWidth, dpiScale());
  text.setBounds(0.0f, 0.0f, columnWidth, text.laidOutHeight());
}

// ---- Stand-ins for the support and settings overlays

namespace {

// Wrapped text in a box, for the stand-ins below.
void drawBody(visage::Canvas& canvas, const std::string& text, float u, float dpiScale, float x, float y,
              float width, float height, std::uint32_t color) {
  canvas.setColor(color);
  canvas.text(visage::Text(visage::String::convertUtf8ToUtf32(text), uiFont(2.4f * u, dpiScale),
                           visage::Font::kTopLeft, true),
              x, y, width, height);
}

// A plain framed box that runs its action on a completed left click.
class ClickBox : public visage::Frame {
 public:
  explicit ClickBox(std::string label) : label(std::move(label)) {}

  std::function<void()> onClick;

  void draw(visage::Canvas& canvas) override {
    canvas.setColor(0xFF2A2A2E);
    canvas.roundedRectangle(0.0f, 0.0f, width(), height(), height() / 5.0f);
    canvas.setColor(0xFFE0E0E0);
    canvas.text(visage::String::convertUtf8ToUtf32(label), uiFont(height() * 0.45f, dpiScale()),
                visage::Font::kCenter, 0.0f, 0.0f, width(), height());
  }
  void mouseDown(const visage::MouseEvent& event) override { pressed = event.button == 1; }
  void mouseUp(const visage::MouseEvent& event) override {
    const bool click = pressed && event.button == 1 && containsLocal(event.x, event.y);
    pressed = false;
    if (click && onClick)
      onClick();
  }

 private:
  std::string label;
  bool pressed = false;
};

}  // namespace

class SupportOverlay::Button : public ClickBox {
  using ClickBox::ClickBox;
};

class SettingsOverlay::Button : public ClickBox {
  using ClickBox::ClickBox;
};

SupportOverlay::SupportOverlay(const std::string& version)
    : Overlay("Support"),
      version(version),
      discordButton(std::make_unique<Button>("Discord")),
      emailButton(std::make_unique<Button>("E-mail")) {
  addChild(discordButton.get());
  addChild(emailButton.get());
  discordButton->onClick = [this] {
    if (onDiscord)
      onDiscord();
  };
  emailButton->onClick = [this] {
    if (onEmail)
      onEmail();
  };
}

SupportOverlay::~SupportOverlay() = default;

void SupportOverlay::layout() {
  const float u = width() / 100.0f;
  discordButton->setBounds(4.0f * u, 14.0f * u, 20.0f * u, 6.0f * u);
  emailButton->setBounds(4.0f * u, 30.0f * u, 20.0f * u, 6.0f * u);
}

void SupportOverlay::draw(visage::Canvas& canvas) {
  Overlay::draw(canvas);
  const float u = width() / 100.0f;
  drawBody(canvas, "About Kelvane Plugin Keeper v" + version, u, dpiScale(), 4.0f * u, 50.0f * u, 92.0f * u,
           20.0f * u, 0xFFE0E0E0);
}

SettingsOverlay::SettingsOverlay() : Overlay("Settings") {}

SettingsOverlay::~SettingsOverlay() = default;

void SettingsOverlay::addRow(const std::string& name, const std::string& path) {
  const int index = static_cast<int>(rows.size());
  Row row{name, path, std::make_unique<Button>("Browse")};
  row.browse->onClick = [this, index] {
    if (onBrowse)
      onBrowse(index);
  };
  addChild(row.browse.get());
  rows.push_back(std::move(row));
  layout();
}

void SettingsOverlay::setFolder(int row, const std::string& path) {
  if (row < 0 || row >= static_cast<int>(rows.size()))
    return;
  rows[static_cast<std::size_t>(row)].path = path;
  redraw();
}

void SettingsOverlay::layout() {
  const float u = width() / 100.0f;
  for (std::size_t i = 0; i < rows.size(); ++i)
    rows[i].browse->setBounds(80.0f * u, (14.0f + 10.0f * static_cast<float>(i)) * u, 16.0f * u, 6.0f * u);
}

void SettingsOverlay::draw(visage::Canvas& canvas) {
  Overlay::draw(canvas);
  const float u = width() / 100.0f;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const float y = (14.0f + 10.0f * static_cast<float>(i)) * u;
    drawBody(canvas, rows[i].name, u, dpiScale(), 4.0f * u, y, 20.0f * u, 6.0f * u, 0xFFE0E0E0);
    drawBody(canvas, rows[i].path, u, dpiScale(), 24.0f * u, y, 54.0f * u, 6.0f * u, 0xFF8C8C8C);
  }
}

}  // namespace kvinstaller
