#pragma once

#include <memory>
#include <vector>

#include "toolkit/Frame.h"
#include "toolkit/Svg.h"

namespace visage {

// A frame that shows an SVG image over its whole bounds, fitted by the image's own
// preserveAspectRatio, in the image's own colours unless a fill brush is set on its drawables.
class SvgFrame : public Frame {
 public:
  SvgFrame() = default;
  ~SvgFrame() override = default;

  // Replaces the image; false (and no image) when the file is not a drawable SVG.
  bool load(const EmbeddedFile& file);
  // The images the frame draws, in order; set a fill brush on them to paint every shape alike.
  const std::vector<std::unique_ptr<SvgDrawable>>& drawables() const { return drawables_; }

  void draw(Canvas& canvas) override;

 private:
  std::vector<std::unique_ptr<SvgDrawable>> drawables_;
};

}  // namespace visage
