#pragma once

#include <cstdint>
#include <memory>

#include "toolkit/BlendMode.h"
#include "toolkit/Frame.h"

namespace visage {

// What an effect sees of its quad for one frame.
struct ShaderContext {
  int width = 0;  // the whole quad in physical pixels, even when only part of it shows
  int height = 0;
  float time = 0.0f;  // seconds since the window was made (Clock)
};

// A per-pixel effect for a ShaderQuad.
class ShaderEffect {
 public:
  virtual ~ShaderEffect() = default;
  // Once per frame on the interface thread, before any row.
  virtual void prepare(const ShaderContext&) {}
  // Any thread, concurrently for different rows: writes opaque premultiplied ARGB32 for pixels
  // [x0, x1) of row y (quad-local physical pixel coordinates) into out[0 .. x1 - x0).
  virtual void renderRow(const ShaderContext& context, int y, int x0, int x1, std::uint32_t* out) const = 0;
};

// A frame filled by a per-pixel effect, computed only over its visible pixels with the rows
// shared out over the window's worker threads. It asks for a new frame after each draw, so the
// effect animates while the quad can be seen; it computes nothing (and asks for nothing) while the
// window is unmapped or an opaque frame drawn later covers it, and starts again once it shows.
class ShaderQuad : public Frame {
 public:
  explicit ShaderQuad(std::unique_ptr<ShaderEffect> effect = nullptr, BlendMode blendMode = BlendMode::Alpha);
  ~ShaderQuad() override;

  void setEffect(std::unique_ptr<ShaderEffect> effect);
  ShaderEffect* effect() const { return effect_.get(); }
  // Alpha: the effect's opaque pixels replace what lies under them. Additive: they are added,
  // saturating.
  void setBlendMode(BlendMode mode) { blendMode_ = mode; }
  BlendMode blendMode() const { return blendMode_; }

  // Whether computing the quad now would show anything.
  bool isWorthComputing() const;

  void draw(Canvas& canvas) override;

 private:
  std::unique_ptr<ShaderEffect> effect_;
  BlendMode blendMode_;
};

}  // namespace visage
