#include "interface/HeaderBar.h"

#include "resources/embedded_files.h"
#include "toolkit/Canvas.h"
#include "toolkit/Font.h"

namespace kvinstaller {

HeaderBar::HeaderBar(std::string subtitle, std::string caption)
    : subtitle(std::move(subtitle)), caption(std::move(caption)) {}

void HeaderBar::draw(visage::Canvas& canvas) {
  const float u = width() / 100.0f;
  canvas.setColor(0xFF1C1F14);
  canvas.fill(0.0f, 0.0f, width(), height());
  visage::Font font(2.4f * u, resources::fonts::SourceSansPro_Regular_ttf, dpiScale());
  canvas.setColor(0xFF8C8C8C);
  canvas.text(visage::String::convertUtf8ToUtf32(subtitle), font, visage::Font::kLeft, 4.0f * u,
              26.0f * u, 46.0f * u, 6.0f * u);
  canvas.text(visage::String::convertUtf8ToUtf32(caption), font, visage::Font::kRight, 50.0f * u,
              26.0f * u, 46.0f * u, 6.0f * u);
}

}  // namespace kvinstaller
