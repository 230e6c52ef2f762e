#pragma once

#include <memory>

#include "toolkit/BlendMode.h"
#include "toolkit/Frame.h"
#include "toolkit/ShaderEffect.h"

namespace visage {

// A frame filled by a per-pixel effect, computed only over its visible pixels with the rows
// shared out over the window's worker threads. It asks for a new frame after each draw (at the
// next frame tick, or later under a frame rate), so the effect animates while the quad can be
// seen; it computes nothing (and asks for nothing) while the window is unmapped or an opaque frame
// drawn later covers it, and starts again once it shows.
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

  // About this many new frames a second: the next frame is asked for once the period has passed
  // since the last one began, and drawn at the first frame tick after that (while other frames
  // animate, the loop ticks at 60 Hz: 20 then means every third tick). 0 (the default), or a rate
  // of 60 or more, asks at every tick. A draw for other damage in between still computes the
  // effect, at the time of that draw.
  void setFrameRate(float framesPerSecond);
  float frameRate() const { return frameRate_; }

  // Whether computing the quad now would show anything.
  bool isWorthComputing() const;

  void draw(Canvas& canvas) override;

 private:
  class FrameTimer;

  void askForNextFrame();

  std::unique_ptr<ShaderEffect> effect_;
  BlendMode blendMode_;
  float frameRate_ = 0.0f;
  std::unique_ptr<FrameTimer> frameTimer_;
};

}  // namespace visage
