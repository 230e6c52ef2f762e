#pragma once

#include <cairo.h>

#include <cstdint>
#include <vector>

#include "toolkit/BlendMode.h"
#include "toolkit/Brush.h"
#include "toolkit/CairoOwners.h"
#include "toolkit/Color.h"
#include "toolkit/Font.h"
#include "toolkit/GlyphRun.h"
#include "toolkit/PixelTarget.h"
#include "toolkit/Rect.h"
#include "toolkit/String.h"
#include "toolkit/Text.h"

namespace visage {

// Draws one frame at a time into a window's pixels. Every position and size is in logical units of
// the frame being drawn, origin at its top-left corner; the canvas multiplies them by the display
// scale. A frame is drawn only inside its visible part. The canvas is handed to draw callbacks and
// is valid only inside them: never keep it. Interface thread only.
class Canvas {
 public:
  // The surface must be a cairo image surface in ARGB32 and outlive the canvas.
  Canvas(cairo_surface_t* surface, float dpiScale);
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  float dpiScale() const { return scale_; }

  // Colour and brush: setColor is the solid brush of that colour.
  void setColor(std::uint32_t argb) { setBrush(Brush::solid(Color(argb))); }
  void setColor(const Color& color) { setBrush(Brush::solid(color)); }
  void setBrush(const Brush& brush) { state_.brush = brush; }
  const Brush& brush() const { return state_.brush; }
  // The brush's colour (a gradient's top colour): what an image's currentColor takes.
  const Color& color() const { return state_.brush.top(); }
  void setBlendMode(BlendMode mode) { state_.blendMode = mode; }
  BlendMode blendMode() const { return state_.blendMode; }
  // Saves and restores the brush and the blend mode; a frame's unbalanced saves end with its draw.
  void saveState();
  void restoreState();

  // Filled shapes in the current brush.
  void fill(float x, float y, float width, float height);
  void rectangle(float x, float y, float width, float height) { fill(x, y, width, height); }
  void roundedRectangle(float x, float y, float width, float height, float radius);
  // The outline of a rounded rectangle, `thickness` wide, inside the given bounds.
  void roundedRectangleBorder(float x, float y, float width, float height, float radius, float thickness);
  // A filled rounded rectangle whose edge fades out across a band `softness` wide centred on the
  // nominal edge (at least one physical pixel).
  void roundedRectangleShadow(float x, float y, float width, float height, float radius, float softness);
  void circle(float x, float y, float diameter);
  // A circle outline of outer diameter `diameter`, `thickness` wide, inside the circle.
  void ring(float x, float y, float diameter, float thickness);
  // A filled circle whose edge fades out across a band `softness` wide centred on it.
  void circleShadow(float x, float y, float diameter, float softness);
  // A straight line `thickness` wide; rounded ends reach thickness / 2 past the end points.
  void segment(float x1, float y1, float x2, float y2, float thickness, bool roundedEnds);

  // Text in the box (x, y, width, height) by its justification; a multi-line text wraps at the
  // box's width. A gradient brush spans the box.
  void text(const Text& text, float x, float y, float width, float height);
  void text(const String& text, const Font& font, Font::Justification justification, float x, float y,
            float width, float height);

  // An image in physical pixels (premultiplied ARGB32), scaled to the box.
  void image(cairo_surface_t* image, float x, float y, float width, float height);
  // Fills the box with the current brush through the image's alpha, scaled to the box.
  void imageMask(cairo_surface_t* image, float x, float y, float width, float height);

  // Direct access to the frame's pixels for effects that compute them; see PixelTarget. Call
  // endPixels() before any other drawing.
  PixelTarget beginPixels();
  void endPixels();

  // Used by the window: the frame about to be drawn has its top-left corner at physical (originX,
  // originY) and may touch only `clip`. endFrame() drops its state.
  void beginFrame(int originX, int originY, const IntRect& clip);
  void endFrame();
  const IntRect& clip() const { return clip_; }

 private:
  // Saves the state and maps the image's pixels onto the box; false (nothing saved) when empty.
  bool beginImage(cairo_surface_t* image, float x, float y, float width, float height);
  struct State {
    Brush brush = Brush::solid(Color(0xFF000000u));
    BlendMode blendMode = BlendMode::Alpha;
  };

  void fillPath(float top, float bottom, cairo_fill_rule_t rule = CAIRO_FILL_RULE_WINDING);
  // Sets the cairo source to the brush, a gradient spanning [top, bottom] of the current user space.
  void applySource(double top, double bottom);
  void applyOperator();
  void softShape(float x, float y, float width, float height, float radius, float softness);
  // Fills `area` (physical pixels) with the brush through the coverage in mask_, rows of `stride`
  // bytes; a gradient spans [top, bottom] in physical pixels.
  void fillThroughMask(const IntRect& area, int stride, float top, float bottom);
  void drawText(const char32_t* text, int length, const Font& font, Font::Justification justification,
                bool multiLine, float x, float y, float width, float height);

  cairo_surface_t* surface_;
  CairoContext cr_;
  float scale_;
  int originX_ = 0;
  int originY_ = 0;
  IntRect clip_;
  State state_;
  std::vector<State> saved_;
  GlyphRun glyphs_;
  std::vector<std::uint8_t> mask_;
};

}  // namespace visage
