#include "toolkit/ShaderQuad.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>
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

// Writes `count` pixels of `in` over `out`: the effect's pixels are opaque, so Alpha replaces.
void blendRow(std::uint32_t* out, const std::uint32_t* in, int count, bool additive) {
  if (!additive) {
    std::memcpy(out, in, sizeof(std::uint32_t) * static_cast<std::size_t>(count));
    return;
  }
  for (int i = 0; i < count; ++i)
    out[i] = addSaturating(out[i], in[i]);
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

ShaderQuad::~ShaderQuad() {
  if (starting_.valid())
    starting_.wait();  // the device being set up refers to nothing of ours; it just must not outlive us
}

void ShaderQuad::setShaders(const EmbeddedFile& vertex, const EmbeddedFile& fragment, GpuOptions options) {
  if (starting_.valid())
    starting_.wait();
  gpu_.reset();
  if (options.choice == RendererChoice::Cpu) {
    useProcessor("the processor was chosen");
    return;
  }
  // Loading a driver and compiling the pipeline can take a good part of a second.
  starting_ = std::async(std::launch::async, [vertex, fragment, options = std::move(options), mode = blendMode_] {
    Started started;
    started.renderer = GpuQuadRenderer::create(options, vertex, fragment, mode, started.error);
    return started;
  });
  renderer_ = Renderer::Starting;
  rendererDetail_ = "setting up the graphics card";
  if (onRendererChanged)
    onRendererChanged();
}

void ShaderQuad::waitForRenderer() {
  if (starting_.valid())
    starting_.wait();
  takeStartedRenderer();
}

void ShaderQuad::takeStartedRenderer() {
  if (!starting_.valid() || starting_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    return;
  Started started = starting_.get();
  if (!started.renderer) {
    useProcessor(std::move(started.error));
    return;
  }
  gpu_ = std::move(started.renderer);
  renderer_ = Renderer::GraphicsCard;
  rendererDetail_ = gpu_->deviceName();
  if (onRendererChanged)
    onRendererChanged();
}

void ShaderQuad::useProcessor(std::string reason) {
  gpu_.reset();
  renderer_ = Renderer::Processor;
  rendererDetail_ = std::move(reason);
  if (onRendererChanged)
    onRendererChanged();
}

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
  takeStartedRenderer();
  if (!gpu_ || !drawWithDevice(target, context))
    drawWithEffect(target, context);
  canvas.endPixels();
}

// Shows the newest finished frame when it covers what is to be drawn, then hands the device this
// frame. Returns whether it showed one.
bool ShaderQuad::drawWithDevice(const PixelTarget& target, const ShaderContext& context) {
  const int originX = static_cast<int>(target.originX);
  const int originY = static_cast<int>(target.originY);
  const IntRect quad{0, 0, context.width, context.height};
  const IntRect wanted =
      IntRect{target.clipX0 - originX, target.clipY0 - originY, target.clipX1 - originX, target.clipY1 - originY}
          .intersection(quad);
  const IntRect seen = visibleNativeBounds();
  const IntRect visible =
      IntRect{seen.x0 - originX, seen.y0 - originY, seen.x1 - originX, seen.y1 - originY}.intersection(quad).united(wanted);

  bool shown = false;
  const GpuQuadRenderer::Image* image = gpu_->newest();
  if (image && image->width == context.width && image->height == context.height && image->visible.contains(wanted)) {
    const bool additive = blendMode_ == BlendMode::Additive;
    for (int y = wanted.y0; y < wanted.y1; ++y) {
      std::uint32_t* out = target.data + static_cast<std::ptrdiff_t>(y + originY) * target.stride + wanted.x0 + originX;
      const std::uint32_t* in = image->pixels + static_cast<std::size_t>(y - image->visible.y0) * image->stride +
                                (wanted.x0 - image->visible.x0);
      blendRow(out, in, wanted.width(), additive);
    }
    shown = true;
  }
  const std::span<const std::byte> data = effect_->shaderData();
  if (data.empty() && gpu_->readsStorage())
    return false;  // the effect has no tables for this frame: it draws it itself
  if (!gpu_->submit({context.width, context.height, visible, context.time, data})) {
    useProcessor(gpu_->failure());
    return false;
  }
  return shown;
}

void ShaderQuad::drawWithEffect(const PixelTarget& target, const ShaderContext& context) {
  const int originX = static_cast<int>(target.originX);
  const int originY = static_cast<int>(target.originY);
  const int x0 = target.clipX0 - originX;
  const int x1 = target.clipX1 - originX;
  const ShaderEffect& effect = *effect_;
  const bool additive = blendMode_ == BlendMode::Additive;
  host()->threadPool().run(target.clipY1 - target.clipY0, [&](int index) {
    const int y = target.clipY0 + index;
    std::uint32_t* out = target.data + static_cast<std::ptrdiff_t>(y) * target.stride + target.clipX0;
    if (!additive) {
      effect.renderRow(context, y - originY, x0, x1, out);
      return;
    }
    thread_local std::vector<std::uint32_t> row;
    row.resize(static_cast<std::size_t>(x1 - x0));
    effect.renderRow(context, y - originY, x0, x1, row.data());
    blendRow(out, row.data(), x1 - x0, true);
  });
}

}  // namespace visage
