#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/BlendMode.h"
#include "toolkit/EmbeddedFile.h"
#include "toolkit/Frame.h"
#include "toolkit/GpuQuadRenderer.h"
#include "toolkit/PixelTarget.h"
#include "toolkit/ShaderEffect.h"

namespace visage {

// A frame filled by a per-pixel effect, computed only over its visible pixels with the rows
// shared out over the window's worker threads. It asks for a new frame after each draw (at the
// next frame tick, or later under a frame rate), so the effect animates while the quad can be
// seen; it computes nothing (and asks for nothing) while the window is unmapped or an opaque frame
// drawn later covers it, and starts again once it shows.
//
// With shader packages set, a Vulkan device draws the quad instead: each draw shows the newest
// frame the device has finished (one frame late) and hands it the next, so the interface thread
// never waits for the device. The device computes every physical pixel (logical resolution is
// for the processor's sake). The effect draws until the device is ready, whenever no finished
// frame fits (the first frame, a new size), and for good once a device call fails or the device
// stops answering.
class ShaderQuad : public Frame {
 public:
  enum class Renderer { Processor, Starting, GraphicsCard };

  explicit ShaderQuad(std::unique_ptr<ShaderEffect> effect = nullptr, BlendMode blendMode = BlendMode::Alpha);
  // Waits for a device still being set up at most kLongestDriverWait and frees what it made; a
  // set-up that has not ended by then leaves its device in place (DriverWork.h): a hung driver
  // does not keep a window from closing.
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

  // Lets the frame rate follow what the frames cost: after each frame the policy gets the processor
  // seconds that computing one took (all threads; the median of the last few frames) and returns
  // the rate to use from then on, as setFrameRate takes it. Null keeps the rate where it is.
  using FrameRatePolicy = std::function<float(double cpuSecondsPerFrame)>;
  void setFrameRatePolicy(FrameRatePolicy policy);

  // True: on displays scaled above 1 the effect is computed at one pixel per logical unit and
  // scaled up smoothly, a quarter of the work at scale 2. For soft effects only.
  void setLogicalResolution(bool logical) { logicalResolution_ = logical; }
  bool logicalResolution() const { return logicalResolution_; }

  // Whether computing the quad now would show anything.
  bool isWorthComputing() const;

  // Draws with the two packages on a device chosen by `options`, set up on a thread of its own
  // (Renderer::Starting meanwhile). The effect's shaderData() feeds their storage buffer. The
  // device's image is blended into the frame as the effect's pixels would be. What a set-up for
  // earlier packages makes is freed here once it has ended.
  void setShaders(const EmbeddedFile& vertex, const EmbeddedFile& fragment, GpuOptions options);
  Renderer renderer() const { return renderer_; }
  // The device's name, or why the effect draws.
  const std::string& rendererDetail() const { return rendererDetail_; }
  // Called when renderer() changes, on the interface thread.
  std::function<void()> onRendererChanged;
  // Waits until the device is set up or has failed, however long it takes; for tests.
  void waitForRenderer();

  void draw(Canvas& canvas) override;

 private:

  class FrameTimer;

  struct SetUp;

  // Where a physical column (or row) takes its colour among those computed at logical resolution,
  // counted from the first computed: between `near` and `far`, `weight` of 256 the far one.
  struct Blend {
    int near;
    int far;
    std::uint32_t weight;
  };
  // For pixel `i` of `physical`, of which `logical` fall on the quad and [begin, end) were computed.
  static Blend blendOf(int i, int physical, int logical, int begin, int end);

  void askForNextFrame();
  void noteFrameCost(double cpuSeconds);
  void takeStartedRenderer();
  void useProcessor(std::string reason);
  // With the effect prepared for `context`: shows the device's newest finished frame where it
  // covers the target and hands the device this frame; returns whether it showed one.
  bool drawWithDevice(const PixelTarget& target, const ShaderContext& context);
  // Compute the visible pixels of `target`: straight, with the effect prepared for `context`, or
  // at logical resolution, preparing it for that size.
  void computeDirect(const PixelTarget& target, const ShaderContext& context);
  void computeScaledUp(const PixelTarget& target, double time);
  // Blends the computed pixels of one row into the target as the blend mode says.
  void writeRow(const PixelTarget& target, int y, const std::uint32_t* row) const;

  std::unique_ptr<ShaderEffect> effect_;
  BlendMode blendMode_;
  float frameRate_ = 0.0f;
  std::unique_ptr<FrameTimer> frameTimer_;
  FrameRatePolicy ratePolicy_;
  std::array<double, 8> recentCosts_{};
  int costsNoted_ = 0;
  bool logicalResolution_ = false;
  std::vector<std::uint32_t> logicalPixels_;
  std::vector<Blend> columnBlends_;
  Renderer renderer_ = Renderer::Processor;
  std::string rendererDetail_ = "no shader packages";
  // Shared with the thread that sets the device up; null while none is being set up.
  std::shared_ptr<SetUp> setUp_;
  // Set-ups for earlier packages that had not ended when new ones came.
  std::vector<std::shared_ptr<SetUp>> retired_;
  std::unique_ptr<GpuQuadRenderer> gpu_;
  // The revision of the effect's data as the device sees it: new with each effect and with each of
  // the effect's own revisions, so that two effects never share one.
  std::uint64_t storageRevision_ = 0;
  std::uint64_t effectRevision_ = 0;
};

}  // namespace visage
