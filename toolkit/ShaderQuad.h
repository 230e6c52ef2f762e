#pragma once

#include <memory>

#include "toolkit/BlendMode.h"
#include "toolkit/Frame.h"
#include "toolkit/ShaderEffect.h"

namespace visage {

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
