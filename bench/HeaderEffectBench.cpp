// The header background: the plain and the fast evaluation, per frame, on one and on four threads,
// how far apart their images are, and what frame rate the background can afford.

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "interface/HeaderBar.h"
#include "interface/HeaderEffect.h"

namespace {

using kvinstaller::HeaderEffect;
using visage::ShaderContext;
using visage::ShaderEffect;

class ReferenceEffect final : public ShaderEffect {
 public:
  void renderRow(const ShaderContext& context, int y, int x0, int x1, std::uint32_t* out) const override {
    for (int x = x0; x < x1; ++x) {
      out[x - x0] = kvinstaller::headereffect::referencePixel(x, y, context.width, context.height, context.time);
    }
  }
};

// Spreads a frame's rows over a fixed set of threads, the calling one included, each taking the
// next row not yet taken. Stands in for the toolkit's own pool.
class RowPool {
 public:
  explicit RowPool(int threads) : start_(threads), done_(threads) {
    for (int i = 1; i < threads; ++i) {
      workers_.emplace_back([this] {
        for (;;) {
          start_.arrive_and_wait();
          if (stop_) return;
          work();
          done_.arrive_and_wait();
        }
      });
    }
  }

  ~RowPool() {
    stop_ = true;
    start_.arrive_and_wait();
    for (std::thread& worker : workers_) worker.join();
  }

  RowPool(const RowPool&) = delete;
  RowPool& operator=(const RowPool&) = delete;

  // Renders rows [0, rows) of the quad into `pixels` (context.width per row).
  void render(const ShaderEffect& effect, const ShaderContext& context, int rows, std::uint32_t* pixels) {
    effect_ = &effect;
    context_ = context;
    rows_ = rows;
    pixels_ = pixels;
    next_ = 0;
    start_.arrive_and_wait();
    work();
    done_.arrive_and_wait();
  }

 private:
  void work() {
    for (int y = next_++; y < rows_; y = next_++) {
      effect_->renderRow(context_, y, 0, context_.width, pixels_ + static_cast<std::size_t>(y) * context_.width);
    }
  }

  std::barrier<> start_;
  std::barrier<> done_;
  std::vector<std::thread> workers_;
  std::atomic<int> next_{0};
  bool stop_ = false;
  const ShaderEffect* effect_ = nullptr;
  ShaderContext context_{};
  int rows_ = 0;
  std::uint32_t* pixels_ = nullptr;
};

struct Size {
  int width;
  int height;
};

double secondsSince(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// Milliseconds per frame, over frames 1/60 s apart from T = 10 s, for at least `minimum` seconds.
double msPerFrame(ShaderEffect& effect, RowPool& pool, Size quad, int rows, double minimum) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(quad.width) * quad.height);
  int frames = 0;
  const auto begin = std::chrono::steady_clock::now();
  do {
    const ShaderContext context{quad.width, quad.height, 10.0f + static_cast<float>(frames) / 60.0f};
    effect.prepare(context);
    pool.render(effect, context, rows, pixels.data());
    ++frames;
  } while (secondsSince(begin) < minimum || frames < 2);
  return 1000.0 * secondsSince(begin) / frames;
}

int largestDifference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, int& pixelsOff) {
  int largest = 0;
  pixelsOff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    int worst = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      worst = std::max(worst, std::abs(static_cast<int>((a[i] >> shift) & 0xFF) - static_cast<int>((b[i] >> shift) & 0xFF)));
    }
    largest = std::max(largest, worst);
    if (worst > 0) ++pixelsOff;
  }
  return largest;
}

}  // namespace

int main() {
  const Size sizes[] = {{600, 216}, {1200, 432}};
  HeaderEffect fast;
  ReferenceEffect reference;
  RowPool single(1);
  RowPool four(4);
  std::printf("fast kernel: %d pixels at a time\n", fast.lanes());

  std::printf("\n%-10s %14s %14s %12s %12s %9s %9s\n", "size", "reference 1t", "reference 4t", "fast 1t", "fast 4t",
              "ratio 1t", "ratio 4t");
  double reference1[2] = {};
  for (int i = 0; i < 2; ++i) {
    const Size size = sizes[i];
    reference1[i] = msPerFrame(reference, single, size, size.height, 1.0);
    const double ref4 = msPerFrame(reference, four, size, size.height, 1.0);
    const double fast1 = msPerFrame(fast, single, size, size.height, 1.0);
    const double fast4 = msPerFrame(fast, four, size, size.height, 1.0);
    std::printf("%4dx%-5d %11.2f ms %11.2f ms %9.3f ms %9.3f ms %8.1fx %8.1fx\n", size.width, size.height,
                reference1[i], ref4, fast1, fast4, reference1[i] / fast1, ref4 / fast4);
  }
  // Processors without AVX-512 run the narrower kernels.
  for (const int lanes : {8, 4}) {
    HeaderEffect narrower(lanes);
    if (narrower.lanes() != lanes || lanes == fast.lanes()) continue;
    for (int i = 0; i < 2; ++i) {
      const double fast1 = msPerFrame(narrower, single, sizes[i], sizes[i].height, 1.0);
      std::printf("%4dx%-5d %d-lane kernel, 1 thread: %.3f ms (%.1fx)\n", sizes[i].width, sizes[i].height, lanes, fast1,
                  reference1[i] / fast1);
    }
  }

  std::printf("\nlargest channel difference over a whole frame (levels of 255; pixels not identical)\n");
  for (const Size size : sizes) {
    for (const float time : {0.0f, 10.0f, 100.0f}) {
      const ShaderContext context{size.width, size.height, time};
      const std::size_t count = static_cast<std::size_t>(size.width) * size.height;
      std::vector<std::uint32_t> expected(count);
      std::vector<std::uint32_t> actual(count);
      reference.prepare(context);
      four.render(reference, context, size.height, expected.data());
      fast.prepare(context);
      four.render(fast, context, size.height, actual.data());
      int pixelsOff = 0;
      const int largest = largestDifference(expected, actual, pixelsOff);
      std::printf("%4dx%-5d T = %5.1f s: %d (%d of %zu)\n", size.width, size.height, time, largest, pixelsOff, count);
    }
  }

  // At scale 1 the window is 600 wide: the background quad is 600 × 300 and its top 216 rows show.
  // The background may take half a core, so that the rest of the window (text, icons, the install
  // page) keeps the whole under one. The proposal holds for the 8-lane kernel, which every
  // processor with AVX2 runs, where this one has it.
  const Size window{600, 300};
  const int fpsChoices[] = {10, 12, 15, 20, 24, 30, 60};
  int proposed = 0;
  for (const int lanes : {16, 8, 4}) {
    HeaderEffect effect(lanes);
    if (effect.lanes() != lanes || lanes > fast.lanes()) continue;
    const double visible = msPerFrame(effect, single, window, 216, 2.0);
    std::printf("\nwindow at scale 1 (quad 600x300, 216 rows shown), %d-lane kernel: %.3f ms of CPU per frame\n",
                lanes, visible);
    proposed = 0;
    for (const int fps : fpsChoices) {
      const double share = visible * fps / 10.0;
      std::printf("  %2d fps: %5.1f %% of one core\n", fps, share);
      if (share <= 50.0) proposed = fps;
    }
    if (lanes <= 8) break;
  }
  if (proposed > 0) {
    std::printf("proposed background frame rate: %d fps (at most half a core)\n", proposed);
  } else {
    std::printf("proposed background frame rate: below 10 fps on this machine\n");
  }
  std::printf("the header bar runs its background at %.0f fps; HeaderBarBench measures the whole window\n",
              static_cast<double>(kvinstaller::HeaderBar::kBackgroundFrameRate));
  return 0;
}
