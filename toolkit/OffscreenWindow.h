#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>

#include "toolkit/CairoOwners.h"
#include "toolkit/FrameHost.h"

namespace visage {

// A pixel of an ARGB32 image surface as 0xAARRGGBB (premultiplied); 0 outside the image.
std::uint32_t imagePixel(cairo_surface_t* surface, int x, int y);

// A window without a screen: draws a tree of frames into an image of its own, for tests and
// benchmarks. Mouse events go through the same hit test, capture and hover code as a real window's
// (host()). Interface thread only.
class OffscreenWindow {
 public:
  // Places the root at (0, 0, width, height) logical units, drawn at `dpiScale`.
  OffscreenWindow(Frame& root, float width, float height, float dpiScale = 1.0f);
  OffscreenWindow(const OffscreenWindow&) = delete;
  OffscreenWindow& operator=(const OffscreenWindow&) = delete;

  FrameHost& host() { return host_; }
  void setSize(float width, float height);

  // Draws what asked for a draw (everything after construction or setSize).
  void render();
  // Draws everything.
  void renderAll();
  // One frame tick of the event loop: due timers, hover, then render().
  void tick();

  int nativeWidth() const;
  int nativeHeight() const;
  // A pixel of the image as 0xAARRGGBB (the image is opaque); 0 outside.
  std::uint32_t pixel(int x, int y) const;
  // The pixel under a logical position.
  std::uint32_t pixelAt(float x, float y) const;
  bool writePng(const std::string& path, std::string& error) const;
  cairo_surface_t* surface() const { return surface_.get(); }

  // Shorthands for host().mouse…; positions in logical window coordinates.
  void mouseMove(float x, float y) { host_.mouseMove(x, y); }
  void mouseDown(float x, float y, int button = 1) { host_.mouseDown(x, y, button); }
  void mouseUp(float x, float y, int button = 1) { host_.mouseUp(x, y, button); }
  void click(float x, float y, int button = 1);
  void mouseWheel(float x, float y, float deltaY) { host_.mouseWheel(x, y, 0.0f, deltaY); }

 private:
  void makeSurface();

  Frame& root_;
  FrameHost host_;
  CairoSurface surface_;
};

}  // namespace visage
