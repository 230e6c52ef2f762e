#include "toolkit/ShaderQuad.h"

#include <algorithm>
#include <vector>

#include "toolkit/Canvas.h"
#include "toolkit/EventTimer.h"
#include "toolkit/FrameHost.h"
#include "toolkit/ThreadPool.h"

namespace visage {
namespace {

// The event loop's frame tick: a rate at least this fast simply asks for every tick.
constexpr double kTickMilliseconds = 1000.0 / 60.0;

std::uint32_t addSaturating(std::uint32_t a, std::uint32_t b) {
  std::uint32_t result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const std::uint32_t sum = ((a >> shift) & 0xFFu) + ((b >> shift) & 0xFFu);
    result |= std::min(sum, 0xFFu) << shift;
  }
  return result;
}

}  // namespace

// Asks for the quad's next frame once the period has passed, unless by then it cannot be seen:
// whatever shows it again (uncovering, showing, mapping the window) asks for a draw anyway.
class ShaderQuad::FrameTimer : public EventTimer {
 public:
  explicit FrameTimer(ShaderQuad& quad) : quad_(quad) {}

  void timerCallback() override {
    stopTimer();
    if (quad_.isWorthComputing())
      quad_.redraw();
  }

 private:
  ShaderQuad& quad_;
};

ShaderQuad::ShaderQuad(std::unique_ptr<ShaderEffect> effect, BlendMode blendMode)
    : effect_(std::move(effect)), blendMode_(blendMode) {}

ShaderQuad::~ShaderQuad() = default;

void ShaderQuad::setEffect(std::unique_ptr<ShaderEffect> effect) {
  effect_ = std::move(effect);
  redraw();
}

void ShaderQuad::setFrameRate(float framesPerSecond) {
  frameRate_ = framesPerSecond > 0.0f ? framesPerSecond : 0.0f;
  if (frameTimer_ && frameTimer_->isTimerRunning()) {
    frameTimer_->stopTimer();
    redraw();
  }
}

void ShaderQuad::askForNextFrame() {
  const double period = frameRate_ > 0.0f ? 1000.0 / frameRate_ : 0.0;
  if (period <= kTickMilliseconds) {
    redraw();
    return;
  }
  if (!frameTimer_)
    frameTimer_ = std::make_unique<FrameTimer>(*this);
  // Whole milliseconds rounded down: 15 frames a second must fall due by the fourth 60 Hz tick.
  frameTimer_->startTimer(static_cast<int>(period));
}

bool ShaderQuad::isWorthComputing() const {
  const FrameHost* owner = host();
  return owner && owner->isMapped() && !isCoveredByOpaqueFrame();
}

void ShaderQuad::draw(Canvas& canvas) {
  FrameHost* owner = host();
  if (!effect_ || !owner || !isWorthComputing())
    return;
  // Asked before the work, so that the period runs from this frame's start.
  askForNextFrame();
  const IntRect bounds = nativeBounds();
  const ShaderContext context{bounds.width(), bounds.height(), static_cast<float>(owner->windowSeconds())};
  effect_->prepare(context);

  const PixelTarget target = canvas.beginPixels();
  const int originX = static_cast<int>(target.originX);
  const int originY = static_cast<int>(target.originY);
  const int x0 = target.clipX0 - originX;
  const int x1 = target.clipX1 - originX;
  const ShaderEffect& effect = *effect_;
  const bool additive = blendMode_ == BlendMode::Additive;
  owner->threadPool().run(target.clipY1 - target.clipY0, [&](int index) {
    const int y = target.clipY0 + index;
    std::uint32_t* out = target.data + static_cast<std::ptrdiff_t>(y) * target.stride + target.clipX0;
    if (!additive) {
      effect.renderRow(context, y - originY, x0, x1, out);
      return;
    }
    thread_local std::vector<std::uint32_t> row;
    row.resize(static_cast<std::size_t>(x1 - x0));
    effect.renderRow(context, y - originY, x0, x1, row.data());
    for (int i = 0; i < x1 - x0; ++i)
      out[i] = addSaturating(out[i], row[static_cast<std::size_t>(i)]);
  });
  canvas.endPixels();
}

}  // namespace visage
