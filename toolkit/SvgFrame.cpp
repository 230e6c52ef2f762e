/*
 * Loading replaces the frame's drawables with the file's image, if it parses, and requests a
 * redraw. Drawing paints each drawable over the frame's whole bounds.
 */
#include "toolkit/SvgFrame.h"

#include "toolkit/Canvas.h"

namespace visage {

bool SvgFrame::load(const EmbeddedFile& file) {
  drawables_.clear();
  if (auto drawable = SvgParser::loadDrawable(file.data, file.size))
    drawables_.push_back(std::move(drawable));
  redraw();
  return !drawables_.empty();
}

void SvgFrame::draw(Canvas& canvas) {
  for (auto& drawable : drawables_)
    drawable->drawAll(canvas, ColorContext{}, 0.0f, 0.0f, width(), height());
}

}  // namespace visage
