/*
 * Drives a FrameHost without a screen. The root frame is sized in logical units, the host turns
 * that size into native bounds, and an ARGB32 image surface of that native size receives each
 * render. Tests resize, tick or send mouse events, then read single pixels or write the image as a
 * PNG. Each resize makes a new surface from the host's native bounds at that moment.
 */
#include "toolkit/OffscreenWindow.h"

#include <cmath>

#include "toolkit/EventTimer.h"

namespace visage {

OffscreenWindow::OffscreenWindow(Frame& root, float width, float height, float dpiScale)
    : root_(root), host_(root) {
  // The scale is set before the root is sized and before makeSurface reads the native bounds.
  host_.setDpiScale(dpiScale);
  root_.setBounds(0.0f, 0.0f, width, height);
  makeSurface();
}

void OffscreenWindow::makeSurface() {
  const IntRect bounds = host_.nativeBounds();
  // The surface spans from native (0, 0) to the bounds' far corner, and is at least 1×1 even when
  // the root has no size.
  surface_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, bounds.x1), std::max(1, bounds.y1)));
  // A new surface holds no drawing, so every frame must be drawn into it again.
  host_.invalidateAll();
}

void OffscreenWindow::setSize(float width, float height) {
  root_.setBounds(0.0f, 0.0f, width, height);
  makeSurface();
}

void OffscreenWindow::render() {
  host_.render(surface_.get());
}

void OffscreenWindow::renderAll() {
  // Marks everything first, so render() redraws all frames and not only those that asked.
  host_.invalidateAll();
  host_.render(surface_.get());
}

void OffscreenWindow::tick() {
  // Timers run first because they may change what is shown, then hover is refreshed for the new
  // layout, then the frame is drawn.
  EventTimer::fireDueTimers();
  host_.refreshHover();
  render();
}

int OffscreenWindow::nativeWidth() const {
  return cairo_image_surface_get_width(surface_.get());
}

int OffscreenWindow::nativeHeight() const {
  return cairo_image_surface_get_height(surface_.get());
}

std::uint32_t imagePixel(cairo_surface_t* surface, int x, int y) {
  if (!surface || x < 0 || y < 0 || x >= cairo_image_surface_get_width(surface) ||
      y >= cairo_image_surface_get_height(surface))
    return 0;
  // Flushes pending cairo drawing so the raw data read below is current.
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // Four bytes per pixel, read as one native word: with stride 400, pixel (2, 3) starts at byte 3
  // × 400 + 8 = 1208.
  return *reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride + x * 4);
}

std::uint32_t OffscreenWindow::pixel(int x, int y) const {
  return imagePixel(surface_.get(), x, y);
}

std::uint32_t OffscreenWindow::pixelAt(float x, float y) const {
  const float scale = host_.dpiScale();
  // Logical to physical by flooring: at scale 1.5, x 10.5 maps to 15.75 and so to column 15.
  return pixel(static_cast<int>(std::floor(x * scale)), static_cast<int>(std::floor(y * scale)));
}

void OffscreenWindow::click(float x, float y, int button) {
  // Moving first lets hover and hit testing settle on the target before the press, as with a real
  // pointer.
  host_.mouseMove(x, y);
  host_.mouseDown(x, y, button);
  host_.mouseUp(x, y, button);
}

bool OffscreenWindow::writePng(const std::string& path, std::string& error) const {
  const cairo_status_t status = cairo_surface_write_to_png(surface_.get(), path.c_str());
  if (status != CAIRO_STATUS_SUCCESS) {
    error = "Could not write the image: " + std::string(cairo_status_to_string(status));
    return false;
  }
  return true;
}

}  // namespace visage
