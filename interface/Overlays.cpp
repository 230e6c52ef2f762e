#include "interface/Overlays.h"

#include "resources/embedded_files.h"
#include "toolkit/Canvas.h"
#include "toolkit/Font.h"
#include "toolkit/MouseEvent.h"

namespace kvinstaller {
namespace {

visage::Font regularFont(float size, float scale) {
  return visage::Font(size, resources::fonts::SourceSansPro_Regular_ttf, scale);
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
    canvas.text(visage::String::convertUtf8ToUtf32(label), regularFont(height() * 0.45f, dpiScale()),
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

class Overlay::CloseFrame : public ClickBox {
 public:
  CloseFrame() : ClickBox("x") {}
};

class SupportOverlay::Button : public ClickBox {
  using ClickBox::ClickBox;
};

class SettingsOverlay::Button : public ClickBox {
  using ClickBox::ClickBox;
};

Overlay::Overlay(std::string title) : title(std::move(title)), close(std::make_unique<CloseFrame>()) {
  addChild(close.get());
  close->onClick = [this] { setVisible(false); };
}

Overlay::~Overlay() = default;

void Overlay::draw(visage::Canvas& canvas) {
  const float u = width() / 100.0f;
  canvas.setColor(0xFF111111);
  canvas.fill(0.0f, 0.0f, width(), height());
  canvas.setColor(0xFFE0E0E0);
  canvas.text(visage::String::convertUtf8ToUtf32(title), regularFont(4.0f * u, dpiScale()), visage::Font::kLeft,
              4.0f * u, 3.0f * u, 74.0f * u, 6.0f * u);
}

void Overlay::resized() {
  const float u = width() / 100.0f;
  close->setBounds(91.0f * u, 3.5f * u, 5.0f * u, 5.0f * u);
  layout();
}

void Overlay::dpiChanged() {
  layout();
}

void Overlay::drawBody(visage::Canvas& canvas, const std::string& text, float x, float y, float width,
                       float height, std::uint32_t color) const {
  const float u = this->width() / 100.0f;
  canvas.setColor(color);
  canvas.text(visage::Text(visage::String::convertUtf8ToUtf32(text), regularFont(2.4f * u, dpiScale()),
                           visage::Font::kTopLeft, true),
              x, y, width, height);
}

TextOverlay::TextOverlay(std::string title, const std::string& text) : Overlay(std::move(title)), body(text) {}

void TextOverlay::draw(visage::Canvas& canvas) {
  Overlay::draw(canvas);
  const float u = width() / 100.0f;
  drawBody(canvas, body, 4.0f * u, 12.0f * u, 89.0f * u, 76.0f * u, 0xFFE0E0E0);
}

ChangelogOverlay::ChangelogOverlay(std::string title, const std::string& text)
    : Overlay(std::move(title)), body(text) {}

void ChangelogOverlay::draw(visage::Canvas& canvas) {
  Overlay::draw(canvas);
  const float u = width() / 100.0f;
  drawBody(canvas, body, 4.0f * u, 12.0f * u, 89.0f * u, 76.0f * u, 0xFFE0E0E0);
}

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
  drawBody(canvas, "About Kelvane Plugin Keeper v" + version, 4.0f * u, 50.0f * u, 92.0f * u, 20.0f * u,
           0xFFE0E0E0);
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
    drawBody(canvas, rows[i].name, 4.0f * u, y, 20.0f * u, 6.0f * u, 0xFFE0E0E0);
    drawBody(canvas, rows[i].path, 24.0f * u, y, 54.0f * u, 6.0f * u, 0xFF8C8C8C);
  }
}

}  // namespace kvinstaller
