#pragma once

#include <cairo.h>

#include <cstddef>
#include <memory>
#include <optional>

#include "toolkit/Brush.h"
#include "toolkit/CairoOwners.h"
#include "toolkit/Color.h"
#include "toolkit/EmbeddedFile.h"

typedef struct _RsvgHandle RsvgHandle;

namespace visage {

class Canvas;

struct RsvgHandleDeleter {
  void operator()(RsvgHandle* handle) const;
};
using RsvgHandleOwner = std::unique_ptr<RsvgHandle, RsvgHandleDeleter>;

// How an image is fitted into its box: always by the document's own view box and its
// preserveAspectRatio; there is nothing to choose yet.
struct ViewSettings {};

// The colours an image is drawn with. currentColor unset: the canvas's current colour.
struct ColorContext {
  std::optional<Color> currentColor;
};

// A parsed SVG image, rendered per pixel size and kept until the size changes.
// Interface thread only.
class SvgDrawable {
 public:
  SvgDrawable(RsvgHandleOwner handle, bool usesCurrentColor);
  SvgDrawable(const SvgDrawable&) = delete;
  SvgDrawable& operator=(const SvgDrawable&) = delete;

  // The size it is next drawn at, logical units at a display scale; renders ahead of the draw.
  void setSize(const ViewSettings& settings, float width, float height, float dpiScale);
  float width() const { return width_; }
  float height() const { return height_; }

  // Draws the image into the box. With a fill brush set, every shape is painted with it; else an
  // image that uses currentColor is painted in the context's colour; else in its own colours.
  // One colour for every shape works as a mask: the rendered image's alpha, filled with the colour.
  void drawAll(Canvas& canvas, const ColorContext& colors, float x, float y, float width, float height);
  void setAllFillBrush(const Brush& brush);
  bool usesCurrentColor() const { return usesCurrentColor_; }

 private:
  cairo_surface_t* raster(int width, int height);

  RsvgHandleOwner handle_;
  bool usesCurrentColor_;
  std::optional<Brush> fill_;
  float width_ = 0.0f;
  float height_ = 0.0f;
  CairoSurface raster_;
};

class SvgParser {
 public:
  // Null when the bytes are not an SVG document that can be drawn.
  static std::unique_ptr<SvgDrawable> loadDrawable(const char* data, std::size_t size,
                                                   const ViewSettings& settings = {});
};

// An owned image and the size and display scale it was last sized for.
struct Svg {
  Svg() = default;
  explicit Svg(const EmbeddedFile& file) : drawable(SvgParser::loadDrawable(file.data, file.size)) {}

  std::unique_ptr<SvgDrawable> drawable;
  float width = 0.0f;
  float height = 0.0f;
  float dpiScale = 1.0f;
};

}  // namespace visage
