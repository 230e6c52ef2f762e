#include "interface/InstallPage.h"

#include <chrono>

#include "resources/embedded_files.h"
#include "toolkit/Canvas.h"
#include "toolkit/Font.h"

namespace kvinstaller {

void InstallPage::begin() {
  state_ = State::Running;
  begunAt = visage::Clock::now();
  status = "Installing...";
  setVisible(true);
  redraw();
}

void InstallPage::succeed(const std::string& text) {
  state_ = State::Succeeded;
  endedAt = visage::Clock::now();
  message = text;
  redraw();
}

void InstallPage::fail(const std::string& error) {
  state_ = State::Failed;
  endedAt = visage::Clock::now();
  status = error;
  redraw();
}

double InstallPage::shownSeconds() const {
  return std::chrono::duration<double>(visage::Clock::now() - begunAt).count();
}

float InstallPage::endedSeconds() const {
  return std::chrono::duration<float>(visage::Clock::now() - endedAt).count();
}

void InstallPage::draw(visage::Canvas& canvas) {
  const float u = width() / 100.0f;
  canvas.setColor(0xFF071012);
  canvas.fill(0.0f, 0.0f, width(), height());
  visage::Font font(3.0f * u, resources::fonts::SourceSansPro_Regular_ttf, dpiScale());
  if (state_ == State::Succeeded) {
    canvas.setColor(0xFFE0E0E0);
    canvas.text(U"Success!", visage::Font(8.0f * u, resources::fonts::SourceSansPro_Regular_ttf, dpiScale()),
                visage::Font::kCenter, 4.0f * u, 35.0f * u, 92.0f * u, 20.0f * u);
    canvas.text(visage::Text(visage::String::convertUtf8ToUtf32(message), font, visage::Font::kTop, true),
                8.0f * u, 58.0f * u, 84.0f * u, 20.0f * u);
    return;
  }
  canvas.setColor(state_ == State::Failed ? 0xFFE0E0E0 : 0xFF8C8C8C);
  canvas.text(visage::Text(visage::String::convertUtf8ToUtf32(status), font,
                           state_ == State::Failed ? visage::Font::kCenter : visage::Font::kTop, true),
              8.0f * u, 40.0f * u, 84.0f * u, 30.0f * u);
}

}  // namespace kvinstaller
