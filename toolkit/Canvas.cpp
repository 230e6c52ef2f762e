/*
 * Draws one frame at a time into a cairo image surface. beginFrame clips cairo to the frame's
 * visible part, moves the origin there and scales by the display scale, so path shapes
 * (rectangles, circles, rings, segments) work in logical units. Soft shapes, text and images
 * instead work out physical pixels themselves from originX_, originY_ and scale_, under an
 * identity matrix. Every fill calls applyOperator and then applySource, which read the brush and
 * blend mode in state_. mask_ is one coverage buffer, filled by softShape or by the glyph run and
 * then read by fillThroughMask.
 */
#include "toolkit/Canvas.h"

#include <algorithm>
#include <cmath>

#include "toolkit/SizedFace.h"
#include "toolkit/TextLayout.h"

namespace visage {
namespace {

constexpr double kPi = 3.14159265358979323846;

void roundedRectanglePath(cairo_t* cr, double x, double y, double width, double height, double radius) {
  // A radius over half the shorter side would make the arcs overlap, so it is capped: width 10,
  // height 4, radius 5 becomes 2, giving round ends. A radius of zero or less draws square
  // corners.
  radius = std::clamp(radius, 0.0, std::min(width, height) / 2.0);
  if (radius <= 0.0) {
    cairo_rectangle(cr, x, y, width, height);
    return;
  }
  // Without a new sub-path, the first arc would be joined by a line from the current point, such
  // as the end of the outer outline in roundedRectangleBorder.
  cairo_new_sub_path(cr);
  // Corners go clockwise in cairo's y-down space, from top-right to top-left; cairo_arc joins each
  // arc to the one before with a straight side.
  cairo_arc(cr, x + width - radius, y + radius, radius, -kPi / 2, 0);
  cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, kPi / 2);
  cairo_arc(cr, x + radius, y + height - radius, radius, kPi / 2, kPi);
  cairo_arc(cr, x + radius, y + radius, radius, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

void circlePath(cairo_t* cr, double cx, double cy, double radius) {
  // Starting a fresh sub-path keeps ring's inner circle from being linked to its outer one.
  cairo_new_sub_path(cr);
  cairo_arc(cr, cx, cy, radius, 0, 2 * kPi);
  cairo_close_path(cr);
}

// Cairo premultiplies a colour in 16 bits and pixman cuts each channel to 8, which lands one level
// low for many values, translucent ones too; a channel that Cairo premultiplies to an exact level
// k / 255 comes out as k. So the alpha goes in as its nearest level A / 255 and each colour channel
// as k / A, k the nearest level of the channel premultiplied (never above A).
void setColorSource(cairo_t* cr, const Color& c) {
  const std::uint32_t alpha = nearestLevel(c.alpha);
  // A colour that rounds to alpha level 0 becomes transparent black, so there is never a division
  // by a zero alpha.
  if (alpha == 0) {
    cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, 0.0);
    return;
  }
  // For example, alpha 0.5 gives A = 128; red 1 premultiplies to 128, so it goes in as 128 / 128 =
  // 1; red 0.3 premultiplies to 38, so it goes in as 38 / 128.
  const float coverage = std::min(c.alpha, 1.0f);
  const auto premultiplied = [&](float channel) {
    return static_cast<double>(nearestLevel(std::clamp(channel * c.intensity, 0.0f, 1.0f) * coverage)) / alpha;
  };
  cairo_set_source_rgba(cr, premultiplied(c.red), premultiplied(c.green), premultiplied(c.blue), alpha / 255.0);
}

// A gradient's stops keep their own channels at their nearest levels: pixman blends the stops
// before it premultiplies, so a channel bent to suit a small alpha would pull the colours between.
double exactLevel(float channel) {
  // Rounds to an 8-bit level and back: 0.3 becomes 77 / 255.
  return nearestLevel(channel) / 255.0;
}

void addStop(cairo_pattern_t* pattern, double offset, const Color& c) {
  cairo_pattern_add_color_stop_rgba(pattern, offset, exactLevel(c.red * c.intensity),
                                    exactLevel(c.green * c.intensity), exactLevel(c.blue * c.intensity),
                                    exactLevel(c.alpha));
}

float smoothStep(float s) {
  // Eases a linear ramp at both ends: 0 gives 0, 0.5 gives 0.5 and 1 gives 1, with a flat slope at
  // 0 and at 1.
  return s * s * (3.0f - 2.0f * s);
}

}  // namespace

Canvas::Canvas(cairo_surface_t* surface, float dpiScale)
    : surface_(surface), cr_(cairo_create(surface)), scale_(dpiScale > 0.0f ? dpiScale : 1.0f) {
  // Until beginFrame, the clip is the whole surface.
  clip_ = {0, 0, cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface)};
}

void Canvas::beginFrame(int originX, int originY, const IntRect& clip) {
  originX_ = originX;
  originY_ = originY;
  clip_ = clip;
  // Each frame starts from the default brush and blend mode, with no saved states left over from
  // the last frame.
  state_ = State();
  saved_.clear();
  // This save is undone by endFrame's restore, which removes the clip and the transform together.
  cairo_save(cr_.get());
  cairo_identity_matrix(cr_.get());
  cairo_reset_clip(cr_.get());
  // The matrix is still identity here, so the clip is in physical pixels. Translating before
  // scaling keeps the origin in pixels, so a logical point p maps to origin + p * scale.
  cairo_rectangle(cr_.get(), clip.x0, clip.y0, clip.width(), clip.height());
  cairo_clip(cr_.get());
  cairo_translate(cr_.get(), originX, originY);
  cairo_scale(cr_.get(), scale_, scale_);
}

void Canvas::endFrame() {
  cairo_restore(cr_.get());
  state_ = State();
  saved_.clear();
}

void Canvas::saveState() {
  saved_.push_back(state_);
}

void Canvas::restoreState() {
  // A restore with nothing saved does nothing.
  if (saved_.empty())
    return;
  state_ = saved_.back();
  saved_.pop_back();
}

void Canvas::applyOperator() {
  cairo_set_operator(cr_.get(), state_.blendMode == BlendMode::Additive ? CAIRO_OPERATOR_ADD : CAIRO_OPERATOR_OVER);
}

void Canvas::applySource(double top, double bottom) {
  const Brush& brush = state_.brush;
  // A solid brush, an empty or inverted span (NaN too, through the negation) or two equal colours
  // all take the single-colour path, so there is no degenerate gradient.
  if (brush.kind() == Brush::Kind::Solid || !(bottom > top) || brush.top() == brush.bottom()) {
    setColorSource(cr_.get(), brush.top());
    return;
  }
  // The gradient runs down the y axis of the current user space, so the top colour sits at `top`
  // and the bottom colour at `bottom`.
  CairoPattern pattern(cairo_pattern_create_linear(0.0, top, 0.0, bottom));
  addStop(pattern.get(), 0.0, brush.top());
  addStop(pattern.get(), 1.0, brush.bottom());
  cairo_set_source(cr_.get(), pattern.get());
}

void Canvas::fillPath(float top, float bottom, cairo_fill_rule_t rule) {
  applyOperator();
  applySource(top, bottom);
  // The fill rule is set on every fill, since a border or ring before it may have left even-odd.
  cairo_set_fill_rule(cr_.get(), rule);
  cairo_fill(cr_.get());
}

void Canvas::fill(float x, float y, float width, float height) {
  // The negated tests also turn away NaN sizes.
  if (!(width > 0.0f) || !(height > 0.0f))
    return;
  cairo_rectangle(cr_.get(), x, y, width, height);
  fillPath(y, y + height);
}

void Canvas::roundedRectangle(float x, float y, float width, float height, float radius) {
  if (!(width > 0.0f) || !(height > 0.0f))
    return;
  roundedRectanglePath(cr_.get(), x, y, width, height, radius);
  fillPath(y, y + height);
}

void Canvas::roundedRectangleBorder(float x, float y, float width, float height, float radius, float thickness) {
  if (!(width > 0.0f) || !(height > 0.0f) || !(thickness > 0.0f))
    return;
  roundedRectanglePath(cr_.get(), x, y, width, height, radius);
  // The inner outline is inset by the thickness on each side, and its radius shrinks by the
  // thickness so the border keeps its width around the corners. For example, 20 by 10 with
  // thickness 3 gives an inner 14 by 4 at radius 2. If the thickness reaches half a side, there is
  // no inner outline and the whole shape is filled.
  const float innerWidth = width - 2.0f * thickness;
  const float innerHeight = height - 2.0f * thickness;
  if (innerWidth > 0.0f && innerHeight > 0.0f)
    roundedRectanglePath(cr_.get(), x + thickness, y + thickness, innerWidth, innerHeight,
                         std::max(0.0f, radius - thickness));
  // Even-odd leaves the inside of the inner outline unfilled.
  fillPath(y, y + height, CAIRO_FILL_RULE_EVEN_ODD);
}

void Canvas::circle(float x, float y, float diameter) {
  if (!(diameter > 0.0f))
    return;
  circlePath(cr_.get(), x + diameter / 2.0, y + diameter / 2.0, diameter / 2.0);
  fillPath(y, y + diameter);
}

void Canvas::ring(float x, float y, float diameter, float thickness) {
  if (!(diameter > 0.0f) || !(thickness > 0.0f))
    return;
  const double radius = diameter / 2.0;
  circlePath(cr_.get(), x + radius, y + radius, radius);
  // When the thickness reaches the radius, the ring is a full disc.
  if (radius - thickness > 0.0)
    circlePath(cr_.get(), x + radius, y + radius, radius - thickness);
  fillPath(y, y + diameter, CAIRO_FILL_RULE_EVEN_ODD);
}

void Canvas::segment(float x1, float y1, float x2, float y2, float thickness, bool roundedEnds) {
  if (!(thickness > 0.0f))
    return;
  cairo_move_to(cr_.get(), x1, y1);
  cairo_line_to(cr_.get(), x2, y2);
  cairo_set_line_width(cr_.get(), thickness);
  cairo_set_line_cap(cr_.get(), roundedEnds ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
  applyOperator();
  // The gradient spans the stroke's full height, half the thickness beyond each end's y.
  applySource(std::min(y1, y2) - thickness / 2.0, std::max(y1, y2) + thickness / 2.0);
  cairo_stroke(cr_.get());
}

void Canvas::roundedRectangleShadow(float x, float y, float width, float height, float radius, float softness) {
  softShape(x, y, width, height, radius, softness);
}

void Canvas::circleShadow(float x, float y, float diameter, float softness) {
  softShape(x, y, diameter, diameter, diameter / 2.0f, softness);
}

// The soft edge is computed per pixel from the distance to the nominal shape and used as a mask,
// which gives the same fall-off at every size and display scale.
void Canvas::softShape(float x, float y, float width, float height, float radius, float softness) {
  if (!(width > 0.0f) || !(height > 0.0f))
    return;
  // The band is in physical pixels, never under one, so even a zero softness gives an antialiased
  // edge.
  const float band = std::max(softness * scale_, 1.0f);
  const float left = originX_ + x * scale_;
  const float top = originY_ + y * scale_;
  const float halfWidth = width * scale_ / 2.0f;
  const float halfHeight = height * scale_ / 2.0f;
  // circleShadow passes half the diameter, which is exactly half a side, so the shape becomes a
  // disc.
  const float corner = std::clamp(radius * scale_, 0.0f, std::min(halfWidth, halfHeight));
  const float centreX = left + halfWidth;
  const float centreY = top + halfHeight;

  // Beyond half a band outside the edge, coverage is zero, so only that margin around the shape is
  // computed.
  IntRect area{static_cast<int>(std::floor(left - band / 2.0f)), static_cast<int>(std::floor(top - band / 2.0f)),
               static_cast<int>(std::ceil(left + 2.0f * halfWidth + band / 2.0f)),
               static_cast<int>(std::ceil(top + 2.0f * halfHeight + band / 2.0f))};
  area = area.intersection(clip_);
  if (area.isEmpty())
    return;

  // cairo sets the row alignment an A8 surface needs. The buffer starts at zero, which means no
  // coverage.
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, area.width());
  mask_.assign(static_cast<std::size_t>(stride) * area.height(), 0);
  for (int py = area.y0; py < area.y1; ++py) {
    std::uint8_t* row = mask_.data() + static_cast<std::size_t>(py - area.y0) * stride;
    // Signed distance to a rounded rectangle, measured at pixel centres: q is the offset from the
    // centre, minus the half size less the corner.
    const float qy = std::abs(py + 0.5f - centreY) - halfHeight + corner;
    for (int px = area.x0; px < area.x1; ++px) {
      const float qx = std::abs(px + 0.5f - centreX) - halfWidth + corner;
      float distance = std::max(qx, qy) - corner;  // exact while neither part is outside
      // Outside on some axis, the distance to the corner's circle counts. For half sizes of 10 and
      // corner 4, a point at (9, 9) from the centre has qx = qy = 3, giving sqrt(18) - 4, about
      // 0.24 outside.
      if (qx > 0.0f || qy > 0.0f) {
        const float ox = std::max(qx, 0.0f);
        const float oy = std::max(qy, 0.0f);
        distance = std::sqrt(ox * ox + oy * oy) - corner;
      }
      // On the nominal edge the distance is 0, giving 0.5 and then level 128. Half a band inside
      // gives 255, and half a band outside gives 0.
      const float coverage = smoothStep(std::clamp(0.5f - distance / band, 0.0f, 1.0f));
      row[px - area.x0] = static_cast<std::uint8_t>(coverage * 255.0f + 0.5f);
    }
  }
  fillThroughMask(area, stride, top, top + 2.0f * halfHeight);
}

void Canvas::fillThroughMask(const IntRect& area, int stride, float top, float bottom) {
  // The surface wraps mask_'s bytes without copying them, and its owner destroys it before this
  // function returns.
  CairoSurface mask(
      cairo_image_surface_create_for_data(mask_.data(), CAIRO_FORMAT_A8, area.width(), area.height(), stride));
  cairo_save(cr_.get());
  // The area and the gradient span are in physical pixels, so the frame's transform is set aside
  // until the restore.
  cairo_identity_matrix(cr_.get());
  applyOperator();
  applySource(top, bottom);
  cairo_mask_surface(cr_.get(), mask.get(), area.x0, area.y0);
  cairo_restore(cr_.get());
}

void Canvas::text(const Text& text, float x, float y, float width, float height) {
  drawText(text.text().c_str(), text.text().length(), text.font(), text.justification(), text.multiLine(), x, y,
           width, height);
}

void Canvas::text(const String& text, const Font& font, Font::Justification justification, float x, float y,
                  float width, float height) {
  // A plain string is always laid out as a single line.
  drawText(text.c_str(), text.length(), font, justification, false, x, y, width, height);
}

void Canvas::drawText(const char32_t* text, int length, const Font& font, Font::Justification justification,
                      bool multiLine, float x, float y, float width, float height) {
  SizedFace* face = font.sizedFace();
  // Nothing is drawn without a resolved face or with empty text.
  if (!face || length <= 0)
    return;
  const float boxLeft = originX_ + x * scale_;
  const float boxTop = originY_ + y * scale_;
  const float boxWidth = width * scale_;
  const float boxHeight = height * scale_;

  // Wrapping uses the box width in physical pixels, the same units as the font's native metrics.
  std::vector<TextLine> lines =
      multiLine ? layoutLines(font, text, length, boxWidth) : std::vector<TextLine>{singleLine(font, text, length)};
  const int lineHeight = font.nativeLineHeight();
  const float blockHeight = static_cast<float>(lineHeight) * static_cast<float>(lines.size());
  // The block is centred by default; kTop is checked before kBottom. Two lines of 20 in a
  // 100-pixel box start 30 below the box top.
  float top = boxTop + (boxHeight - blockHeight) / 2.0f;
  if (justification & Font::kTop)
    top = boxTop;
  else if (justification & Font::kBottom)
    top = boxTop + boxHeight - blockHeight;
  // This also rejects NaN and infinities before they are rounded into ints.
  if (!(std::abs(top) < 1e8f))
    return;  // nowhere near any surface
  // Whole-pixel baselines keep text crisp; along the line each glyph goes where its advances put it.
  const int baselineOffset = static_cast<int>(std::lround(font.nativeAscent()));
  const int firstTop = static_cast<int>(std::lround(top));

  glyphs_.clear();
  for (std::size_t lineIndex = 0; lineIndex < lines.size(); ++lineIndex) {
    const TextLine& line = lines[lineIndex];
    // A line is centred by default; kLeft is checked before kRight.
    double pen = boxLeft + (boxWidth - line.width) / 2.0f;
    if (justification & Font::kLeft)
      pen = boxLeft;
    else if (justification & Font::kRight)
      pen = boxLeft + boxWidth - line.width;
    const int baseline = firstTop + static_cast<int>(lineIndex) * lineHeight + baselineOffset;
    for (int i = line.start; i < line.end; ++i) {
      glyphs_.add(*face, text[i], pen, baseline);
      pen += face->glyph(text[i]).advance;
    }
  }
  int stride = 0;
  // compose is handed clip_ and mask_. It returns the area and sets the stride that
  // fillThroughMask then uses to read mask_.
  const IntRect area = glyphs_.compose(clip_, mask_, stride);
  if (!area.isEmpty())
    fillThroughMask(area, stride, boxTop, boxTop + boxHeight);
}

bool Canvas::beginImage(cairo_surface_t* image, float x, float y, float width, float height) {
  const int imageWidth = cairo_image_surface_get_width(image);
  const int imageHeight = cairo_image_surface_get_height(image);
  // On false nothing has been saved, so callers return without a restore.
  if (imageWidth <= 0 || imageHeight <= 0 || !(width > 0.0f) || !(height > 0.0f))
    return false;
  cairo_save(cr_.get());
  cairo_identity_matrix(cr_.get());
  // Rounding puts the image's corner on a whole pixel. A 32-pixel image in a 16-unit box at scale
  // 2 then maps one to one.
  cairo_translate(cr_.get(), std::round(originX_ + x * scale_), std::round(originY_ + y * scale_));
  cairo_scale(cr_.get(), width * scale_ / imageWidth, height * scale_ / imageHeight);
  applyOperator();
  return true;
}

void Canvas::image(cairo_surface_t* image, float x, float y, float width, float height) {
  if (!beginImage(image, x, y, width, height))
    return;
  cairo_set_source_surface(cr_.get(), image, 0.0, 0.0);
  cairo_paint(cr_.get());
  cairo_restore(cr_.get());
}

void Canvas::imageMask(cairo_surface_t* image, float x, float y, float width, float height) {
  if (!beginImage(image, x, y, width, height))
    return;
  // In this space the image's height equals the box's, so a gradient spans the box.
  applySource(0.0, cairo_image_surface_get_height(image));
  cairo_mask_surface(cr_.get(), image, 0.0, 0.0);
  cairo_restore(cr_.get());
}

PixelTarget Canvas::beginPixels() {
  // The flush makes cairo's pending drawing reach memory before anything reads or writes the
  // pixels directly.
  cairo_surface_flush(surface_);
  PixelTarget target;
  target.data = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(surface_));
  // The stride is counted in 32-bit pixels, since the surface is ARGB32.
  target.stride = cairo_image_surface_get_stride(surface_) / 4;
  target.originX = static_cast<float>(originX_);
  target.originY = static_cast<float>(originY_);
  target.clipX0 = clip_.x0;
  target.clipY0 = clip_.y0;
  target.clipX1 = clip_.x1;
  target.clipY1 = clip_.y1;
  target.scale = scale_;
  return target;
}

void Canvas::endPixels() {
  // Only the clip rectangle is marked dirty, so cairo rereads only those pixels.
  cairo_surface_mark_dirty_rectangle(surface_, clip_.x0, clip_.y0, clip_.width(), clip_.height());
}

}  // namespace visage
