#pragma once

#include <cairo.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/ApplicationWindow.h"
#include "toolkit/Canvas.h"
#include "toolkit/Frame.h"
#include "toolkit/FrameHost.h"
#include "toolkit/OffscreenWindow.h"

// Header only: it needs the toolkit, which the support library does not link.
//
// Helpers for tests of the main window without a display: clicks through the window's own frame
// host, pictures of what it draws.
namespace kvtest {

// The centre of `frame` in window coordinates.
void frameCentre(const visage::Frame& frame, float& x, float& y);
// A left click at the centre of `frame`, through the window's hit test.
void clickFrame(visage::ApplicationWindow& window, const visage::Frame& frame);
void clickAt(visage::ApplicationWindow& window, float x, float y);

// An image of a whole window, drawn afresh.
class WindowPicture {
 public:
  explicit WindowPicture(visage::ApplicationWindow& window);
  ~WindowPicture();
  WindowPicture(const WindowPicture&) = delete;
  WindowPicture& operator=(const WindowPicture&) = delete;

  // 0xAARRGGBB; 0 outside.
  std::uint32_t pixel(int x, int y) const;
  int width() const;
  int height() const;

 private:
  cairo_surface_t* surface_ = nullptr;
};

// Whether `shown`, a frame of `window`, looks exactly like `reference` would in its place over
// the window's plain background (0xFF111111). `reference` must not have a parent yet; its bounds
// are the caller's to set, in window coordinates. `difference` tells where they first differ.
bool drawsLike(visage::ApplicationWindow& window, const visage::Frame& shown, visage::Frame& reference,
               std::string& difference);

// Counts the pixels inside `area` (physical pixels), or inside `frame`, whose colour lies within
// `tolerance` (per channel) of `rgb`.
int countPixelsNear(const WindowPicture& picture, const visage::IntRect& area, std::uint32_t rgb, int tolerance);
int countPixelsNear(const WindowPicture& picture, const visage::Frame& frame, std::uint32_t rgb, int tolerance);

// Whether two pictures have the same size and pixels.
bool samePictures(const WindowPicture& a, const WindowPicture& b);

// ---- Implementation ----

namespace detail {

// The window's own ground, for drawing a reference frame over.
class Backdrop : public visage::Frame {
 public:
  void draw(visage::Canvas& canvas) override {
    canvas.setColor(0xFF111111u);
    canvas.fill(0.0f, 0.0f, width(), height());
  }
};

inline bool near(std::uint32_t pixel, std::uint32_t rgb, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int a = static_cast<int>((pixel >> shift) & 0xFFu);
    const int b = static_cast<int>((rgb >> shift) & 0xFFu);
    if (std::abs(a - b) > tolerance)
      return false;
  }
  return true;
}

}  // namespace detail

inline void frameCentre(const visage::Frame& frame, float& x, float& y) {
  double left = 0.0;
  double top = 0.0;
  visage::windowPosition(frame, left, top);
  x = static_cast<float>(left) + frame.width() / 2.0f;
  y = static_cast<float>(top) + frame.height() / 2.0f;
}

inline void clickAt(visage::ApplicationWindow& window, float x, float y) {
  visage::FrameHost& host = window.frameHost();
  host.mouseMove(x, y);
  host.mouseDown(x, y, 1);
  host.mouseUp(x, y, 1);
}

inline void clickFrame(visage::ApplicationWindow& window, const visage::Frame& frame) {
  float x = 0.0f;
  float y = 0.0f;
  frameCentre(frame, x, y);
  clickAt(window, x, y);
}

inline WindowPicture::WindowPicture(visage::ApplicationWindow& window) {
  visage::FrameHost& host = window.frameHost();
  const visage::IntRect bounds = host.nativeBounds();
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bounds.width(), bounds.height());
  host.invalidateAll();
  host.render(surface_);
}

inline WindowPicture::~WindowPicture() {
  cairo_surface_destroy(surface_);
}

inline std::uint32_t WindowPicture::pixel(int x, int y) const {
  return visage::imagePixel(surface_, x, y);
}

inline int WindowPicture::width() const {
  return cairo_image_surface_get_width(surface_);
}

inline int WindowPicture::height() const {
  return cairo_image_surface_get_height(surface_);
}

inline bool drawsLike(visage::ApplicationWindow& window, const visage::Frame& shown, visage::Frame& reference,
               std::string& difference) {
  WindowPicture picture(window);
  detail::Backdrop backdrop;
  visage::OffscreenWindow offscreen(backdrop, window.width(), window.height(), window.frameHost().dpiScale());
  backdrop.addChild(&reference);
  offscreen.renderAll();
  const visage::IntRect area = shown.visibleNativeBounds();
  backdrop.removeChild(&reference);
  if (area.isEmpty()) {
    difference = "the frame is not showing";
    return false;
  }
  for (int y = area.y0; y < area.y1; ++y) {
    for (int x = area.x0; x < area.x1; ++x) {
      if (picture.pixel(x, y) != offscreen.pixel(x, y)) {
        difference = "first difference at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
        return false;
      }
    }
  }
  return true;
}

inline int countPixelsNear(const WindowPicture& picture, const visage::IntRect& area, std::uint32_t rgb,
                           int tolerance) {
  int count = 0;
  for (int y = area.y0; y < area.y1; ++y) {
    for (int x = area.x0; x < area.x1; ++x) {
      if (detail::near(picture.pixel(x, y), rgb, tolerance))
        ++count;
    }
  }
  return count;
}

inline int countPixelsNear(const WindowPicture& picture, const visage::Frame& frame, std::uint32_t rgb,
                           int tolerance) {
  return countPixelsNear(picture, frame.visibleNativeBounds(), rgb, tolerance);
}

inline bool samePictures(const WindowPicture& a, const WindowPicture& b) {
  if (a.width() != b.width() || a.height() != b.height())
    return false;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      if (a.pixel(x, y) != b.pixel(x, y))
        return false;
    }
  }
  return true;
}

}  // namespace kvtest
