#include "toolkit/ShaderQuad.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "toolkit/Canvas.h"
#include "toolkit/DriverWork.h"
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

// a + (b - a) × weight / 256 in each of the four channels, rounded.
std::uint32_t mixPixels(std::uint32_t a, std::uint32_t b, std::uint32_t weight) {
  const std::uint32_t keep = 256u - weight;
  const std::uint32_t redBlue = ((a & 0x00FF00FFu) * keep + (b & 0x00FF00FFu) * weight + 0x00800080u) >> 8;
  const std::uint32_t alphaGreen = ((a >> 8) & 0x00FF00FFu) * keep + ((b >> 8) & 0x00FF00FFu) * weight + 0x00800080u;
  return (redBlue & 0x00FF00FFu) | (alphaGreen & 0xFF00FF00u);
}

// The processor time of the whole process: the frame's rows run on the pool's threads too.
double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Where physical pixel i of `physical` takes its colour among `logical` pixels: centre to centre,
// so the picture neither shifts nor shrinks.
double logicalPosition(int i, int physical, int logical) {
  return (i + 0.5) * logical / physical - 0.5;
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

// What the thread that sets a device up hands over. The quad and the thread share it, so that the
// quad can leave a set-up that takes too long (a hung driver) or is no longer wanted. Whatever the
// set-up makes is freed on the quad's thread, never on the set-up's: a set-up that the quad lets
// go of before it ends leaves its device in place, and the thread touches nothing else of the
// quad's.
struct ShaderQuad::SetUp {
  // Whether the set-up has ended, waiting for it at most `limit` (nullopt: for good). Once it
  // has, the thread writes nothing more here.
  bool ended(std::optional<std::chrono::milliseconds> limit) {
    std::unique_lock lock(mutex);
    if (!limit) {
      changed.wait(lock, [this] { return done; });
      return true;
    }
    return changed.wait_for(lock, *limit, [this] { return done; });
  }

  // The quad lets go: it gets what an ended set-up made, to free; a running one is told to leave
  // what it makes in place.
  std::unique_ptr<GpuQuadRenderer> letGo() {
    std::lock_guard lock(mutex);
    wanted = false;
    return std::move(renderer);
  }

  // The set-up's thread hands over what it made, or leaves it in place where the quad has let go.
  void hand(std::unique_ptr<GpuQuadRenderer> made, std::string failure) {
    std::lock_guard lock(mutex);
    if (wanted) {
      renderer = std::move(made);
    } else if (made) {
      made->leaveInPlace();
    }
    error = std::move(failure);
    done = true;
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  bool wanted = true;
  std::unique_ptr<GpuQuadRenderer> renderer;
  std::string error;
};

ShaderQuad::ShaderQuad(std::unique_ptr<ShaderEffect> effect, BlendMode blendMode)
    : effect_(std::move(effect)), blendMode_(blendMode) {}

ShaderQuad::~ShaderQuad() {
  // A set-up that ends soon is let end here, and what it made freed here, rather than be left
  // inside the driver while the program ends; one that does not leaves its device in place.
  const auto deadline = std::chrono::steady_clock::now() + kLongestDriverWait;
  if (setUp_)
    retired_.push_back(std::move(setUp_));
  for (const std::shared_ptr<SetUp>& setUp : retired_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    setUp->ended(std::max(left, std::chrono::milliseconds(0)));
    setUp->letGo();  // freed here, on the quad's thread
  }
}

void ShaderQuad::setShaders(const EmbeddedFile& vertex, const EmbeddedFile& fragment, GpuOptions options) {
  if (setUp_)
    retired_.push_back(std::move(setUp_));
  gpu_.reset();
  if (options.choice == RendererChoice::Cpu) {
    useProcessor("the processor was chosen");
    return;
  }
  // Loading a driver and compiling the pipeline can take a good part of a second, and a hung
  // driver forever: a thread that nothing joins. It is counted from here to its last step, so that
  // the program knows not to run its exit handlers under it.
  auto setUp = std::make_shared<SetUp>();
  countSetUpStarted();
  try {
    std::thread([setUp, vertex, fragment, options = std::move(options)]() mutable {
      {
        // Taken out of the captures, so that all of it goes before the thread stops counting.
        const std::shared_ptr<SetUp> shared = std::move(setUp);
        const GpuOptions taken = std::move(options);
        std::string error;
        std::unique_ptr<GpuQuadRenderer> renderer = GpuQuadRenderer::create(taken, vertex, fragment, error);
        shared->hand(std::move(renderer), std::move(error));
      }
      countSetUpEnded();
    }).detach();
  } catch (const std::system_error& error) {
    countSetUpEnded();
    useProcessor(std::string("No thread to set the graphics card up: ") + error.what());
    return;
  }
  setUp_ = std::move(setUp);
  renderer_ = Renderer::Starting;
  rendererDetail_ = "setting up the graphics card";
  if (onRendererChanged)
    onRendererChanged();
}

void ShaderQuad::waitForRenderer() {
  if (setUp_)
    setUp_->ended(std::nullopt);
  takeStartedRenderer();
}

void ShaderQuad::takeStartedRenderer() {
  // Earlier set-ups that have ended: what they made is freed here.
  std::erase_if(retired_, [](const std::shared_ptr<SetUp>& setUp) {
    if (!setUp->ended(std::chrono::milliseconds(0)))
      return false;
    setUp->letGo();
    return true;
  });
  if (!setUp_ || !setUp_->ended(std::chrono::milliseconds(0)))
    return;
  const std::shared_ptr<SetUp> setUp = std::move(setUp_);
  gpu_ = setUp->letGo();
  if (!gpu_) {
    useProcessor(std::move(setUp->error));
    return;
  }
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
  ++storageRevision_;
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

void ShaderQuad::setFrameRatePolicy(FrameRatePolicy policy) {
  ratePolicy_ = std::move(policy);
  costsNoted_ = 0;
}

void ShaderQuad::noteFrameCost(double cpuSeconds) {
  if (!ratePolicy_)
    return;
  recentCosts_[static_cast<std::size_t>(costsNoted_ % static_cast<int>(recentCosts_.size()))] = cpuSeconds;
  ++costsNoted_;
  // The median: a frame that a busy moment or a table rebuild made dear does not move the rate.
  const auto count = static_cast<std::ptrdiff_t>(std::min<std::size_t>(costsNoted_, recentCosts_.size()));
  std::array<double, 8> sorted = recentCosts_;
  std::nth_element(sorted.begin(), sorted.begin() + count / 2, sorted.begin() + count);
  frameRate_ = std::max(ratePolicy_(sorted[static_cast<std::size_t>(count / 2)]), 0.0f);
}

void ShaderQuad::writeRow(const PixelTarget& target, int y, const std::uint32_t* row) const {
  std::uint32_t* out = target.data + static_cast<std::ptrdiff_t>(y) * target.stride + target.clipX0;
  const int count = target.clipX1 - target.clipX0;
  if (blendMode_ == BlendMode::Additive) {
    for (int i = 0; i < count; ++i)
      out[i] = addSaturating(out[i], row[i]);
  } else {
    std::copy(row, row + count, out);
  }
}

void ShaderQuad::computeDirect(const PixelTarget& target, const ShaderContext& context) {
  const int originX = static_cast<int>(target.originX);
  const int originY = static_cast<int>(target.originY);
  const int x0 = target.clipX0 - originX;
  const int x1 = target.clipX1 - originX;
  const ShaderEffect& effect = *effect_;
  host()->threadPool().run(target.clipY1 - target.clipY0, [&](int index) {
    const int y = target.clipY0 + index;
    if (blendMode_ != BlendMode::Additive) {
      effect.renderRow(context, y - originY, x0, x1,
                       target.data + static_cast<std::ptrdiff_t>(y) * target.stride + target.clipX0);
      return;
    }
    thread_local std::vector<std::uint32_t> row;
    row.resize(static_cast<std::size_t>(x1 - x0));
    effect.renderRow(context, y - originY, x0, x1, row.data());
    writeRow(target, y, row.data());
  });
}

void ShaderQuad::computeScaledUp(const PixelTarget& target, double time) {
  const IntRect bounds = nativeBounds();
  const int physicalWidth = bounds.width();
  const int physicalHeight = bounds.height();
  const int logicalWidth = std::max(1, static_cast<int>(std::lround(physicalWidth / target.scale)));
  const int logicalHeight = std::max(1, static_cast<int>(std::lround(physicalHeight / target.scale)));
  const ShaderContext context{logicalWidth, logicalHeight, static_cast<float>(time)};
  effect_->prepare(context);

  // The visible part, in quad-local physical pixels, and the logical pixels that it reads.
  const int originX = static_cast<int>(target.originX);
  const int originY = static_cast<int>(target.originY);
  const int x0 = target.clipX0 - originX;
  const int x1 = target.clipX1 - originX;
  const int y0 = target.clipY0 - originY;
  const int y1 = target.clipY1 - originY;
  const auto first = [](int i, int physical, int logical) {
    return std::clamp(static_cast<int>(std::floor(logicalPosition(i, physical, logical))), 0, logical - 1);
  };
  const int columnBegin = first(x0, physicalWidth, logicalWidth);
  const int columnEnd = std::min(first(x1 - 1, physicalWidth, logicalWidth) + 2, logicalWidth);
  const int rowBegin = first(y0, physicalHeight, logicalHeight);
  const int rowEnd = std::min(first(y1 - 1, physicalHeight, logicalHeight) + 2, logicalHeight);
  const int columns = columnEnd - columnBegin;

  columnBlends_.clear();
  for (int x = x0; x < x1; ++x)
    columnBlends_.push_back(blendOf(x, physicalWidth, logicalWidth, columnBegin, columnEnd));

  logicalPixels_.resize(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rowEnd - rowBegin));
  const ShaderEffect& effect = *effect_;
  ThreadPool& pool = host()->threadPool();
  pool.run(rowEnd - rowBegin, [&](int index) {
    effect.renderRow(context, rowBegin + index, columnBegin, columnEnd,
                     logicalPixels_.data() + static_cast<std::ptrdiff_t>(index) * columns);
  });
  pool.run(y1 - y0, [&](int index) {
    const Blend rows = blendOf(y0 + index, physicalHeight, logicalHeight, rowBegin, rowEnd);
    const std::uint32_t* upper = logicalPixels_.data() + static_cast<std::ptrdiff_t>(rows.near) * columns;
    const std::uint32_t* lower = logicalPixels_.data() + static_cast<std::ptrdiff_t>(rows.far) * columns;
    thread_local std::vector<std::uint32_t> row;
    row.resize(columnBlends_.size());
    for (std::size_t i = 0; i < columnBlends_.size(); ++i) {
      const Blend& column = columnBlends_[i];
      row[i] = mixPixels(mixPixels(upper[column.near], upper[column.far], column.weight),
                         mixPixels(lower[column.near], lower[column.far], column.weight), rows.weight);
    }
    writeRow(target, target.clipY0 + index, row.data());
  });
}

ShaderQuad::Blend ShaderQuad::blendOf(int i, int physical, int logical, int begin, int end) {
  const double position = std::clamp(logicalPosition(i, physical, logical), 0.0, logical - 1.0);
  const int near = std::min(static_cast<int>(position), end - 1);
  const int far = std::min(near + 1, end - 1);
  const auto weight = static_cast<std::uint32_t>(std::lround((position - near) * 256.0));
  return {near - begin, far - begin, std::min(weight, 256u)};
}

void ShaderQuad::draw(Canvas& canvas) {
  FrameHost* owner = host();
  if (!effect_ || !owner || !isWorthComputing())
    return;
  // Asked before the work, so that the period runs from this frame's start.
  askForNextFrame();
  const double cpuAtStart = processCpuSeconds();
  const PixelTarget target = canvas.beginPixels();
  if (target.clipX1 > target.clipX0 && target.clipY1 > target.clipY0) {
    takeStartedRenderer();
    const double time = owner->windowSeconds();
    const IntRect bounds = nativeBounds();
    const ShaderContext whole{bounds.width(), bounds.height(), static_cast<float>(time)};
    // Prepared once for the whole quad: a frame the device cannot show is computed here with the
    // same preparation.
    bool prepared = false;
    bool shown = false;
    if (gpu_) {
      effect_->prepare(whole);
      prepared = true;
      shown = drawWithDevice(target, whole);
    }
    if (!shown && logicalResolution_ && target.scale > 1.0f) {
      computeScaledUp(target, time);  // prepares the effect for its own, logical, size
    } else if (!shown) {
      if (!prepared)
        effect_->prepare(whole);
      computeDirect(target, whole);
    }
  }
  canvas.endPixels();
  noteFrameCost(processCpuSeconds() - cpuAtStart);
}

// The device computes every physical pixel: cheap for a graphics card, and the one frame late
// costs the interface thread only the copy.
bool ShaderQuad::drawWithDevice(const PixelTarget& target, const ShaderContext& context) {
  const int originX = static_cast<int>(target.originX);
  const int originY = static_cast<int>(target.originY);
  const IntRect quad{0, 0, context.width, context.height};
  const IntRect wanted{target.clipX0 - originX, target.clipY0 - originY, target.clipX1 - originX,
                       target.clipY1 - originY};
  const IntRect seen = visibleNativeBounds();
  const IntRect visible = IntRect{seen.x0 - originX, seen.y0 - originY, seen.x1 - originX, seen.y1 - originY}
                              .intersection(quad)
                              .united(wanted);
  const std::span<const std::byte> data = effect_->shaderData();
  if (!quad.contains(wanted) || (data.empty() && gpu_->readsStorage()))
    return false;  // the effect has no tables for this frame: it draws it itself
  const ShaderEffect::ShaderDataChanges changes = effect_->shaderDataChanges();
  if (changes.revision != effectRevision_) {
    effectRevision_ = changes.revision;
    ++storageRevision_;
  }

  bool shown = false;
  const GpuQuadRenderer::Image* image = gpu_->newest();
  if (image && image->width == context.width && image->height == context.height && image->visible.contains(wanted)) {
    for (int y = wanted.y0; y < wanted.y1; ++y) {
      writeRow(target, y + originY,
               image->pixels + static_cast<std::size_t>(y - image->visible.y0) * image->stride +
                   (wanted.x0 - image->visible.x0));
    }
    shown = true;
  }
  GpuQuadRenderer::Frame frame{context.width, context.height, visible, context.time, data};
  frame.storageFrameBytes = changes.frameBytes;
  frame.storageRevision = storageRevision_;
  if (!gpu_->submit(frame)) {
    useProcessor(gpu_->failure());
    return false;
  }
  return shown;
}

}  // namespace visage
