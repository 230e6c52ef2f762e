/*
 * Wraps a parsed librsvg handle as a drawable that renders the document into a Cairo image surface
 * at one pixel size and reuses that surface while the size stays the same. SvgParser makes the
 * drawable from raw bytes, and setSize renders ahead of the draw. drawAll then either paints the
 * raster as it is or uses its alpha as a mask for a fill brush or a colour.
 */
#include "toolkit/Svg.h"

#include <librsvg/rsvg.h>

#include <cmath>
#include <string_view>
#include <utility>

#include "toolkit/Canvas.h"

namespace visage {

void RsvgHandleDeleter::operator()(RsvgHandle* handle) const {
  g_object_unref(handle);
}

SvgDrawable::SvgDrawable(RsvgHandleOwner handle, bool usesCurrentColor)
    : handle_(std::move(handle)), usesCurrentColor_(usesCurrentColor) {}

void SvgDrawable::setSize(const ViewSettings&, float width, float height, float dpiScale) {
  width_ = width;
  height_ = height;
  // A non-positive scale falls back to 1 so the raster still gets a pixel size. For example, 24 by
  // 16 at scale 1.5 renders 36 by 24 pixels.
  const float scale = dpiScale > 0.0f ? dpiScale : 1.0f;
  raster(static_cast<int>(std::lround(width * scale)), static_cast<int>(std::lround(height * scale)));
}

void SvgDrawable::setAllFillBrush(const Brush& brush) {
  fill_ = brush;
}

// Returns null for an empty size. Otherwise it returns the cached surface when its size matches,
// or else a newly rendered one that replaces it, so a pointer from an earlier call is not kept
// across a size change.
cairo_surface_t* SvgDrawable::raster(int width, int height) {
  if (width <= 0 || height <= 0)
    return nullptr;
  if (raster_ && cairo_image_surface_get_width(raster_.get()) == width &&
      cairo_image_surface_get_height(raster_.get()) == height)
    return raster_.get();
  raster_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  {
    CairoContext cr(cairo_create(raster_.get()));
    // The viewport covers the whole surface, so the document's view box and preserveAspectRatio
    // decide the fit.
    const RsvgRectangle viewport{0.0, 0.0, static_cast<double>(width), static_cast<double>(height)};
    GError* error = nullptr;
    if (!rsvg_handle_render_document(handle_.get(), cr.get(), &viewport, &error) && error)
      g_error_free(error);  // a partly drawn image is what we have
  }
  // Flushes Cairo's pending drawing so the pixels are complete before the surface is used as an
  // image.
  cairo_surface_flush(raster_.get());
  return raster_.get();
}

void SvgDrawable::drawAll(Canvas& canvas, const ColorContext& colors, float x, float y, float width,
                          float height) {
  cairo_surface_t* image = raster(static_cast<int>(std::lround(width * canvas.dpiScale())),
                                  static_cast<int>(std::lround(height * canvas.dpiScale())));
  if (!image)
    return;
  // A fill brush wins over currentColor. Without a context colour, the mask takes whatever colour
  // the canvas already has, and the saved state is restored afterwards.
  if (fill_ || usesCurrentColor_) {
    canvas.saveState();
    if (fill_)
      canvas.setBrush(*fill_);
    else if (colors.currentColor)
      canvas.setColor(*colors.currentColor);
    canvas.imageMask(image, x, y, width, height);
    canvas.restoreState();
    return;
  }
  canvas.image(image, x, y, width, height);
}

std::unique_ptr<SvgDrawable> SvgParser::loadDrawable(const char* data, std::size_t size, const ViewSettings&) {
  if (!data || size == 0)
    return nullptr;
  GError* error = nullptr;
  RsvgHandleOwner handle(rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(data), size, &error));
  if (!handle) {
    if (error)
      g_error_free(error);
    return nullptr;
  }
  // This is a plain text search, so any occurrence of the word anywhere in the bytes marks the
  // image as using currentColor.
  const bool usesCurrentColor = std::string_view(data, size).find("currentColor") != std::string_view::npos;
  return std::make_unique<SvgDrawable>(std::move(handle), usesCurrentColor);
}

}  // namespace visage
