// The header background: the plain evaluation against the fast kernels in processor time per frame,
// how far apart their images are, and the frame rate that the header bar picks for what a frame
// costs. The figure that counts is the 8-lane kernel's, the one processors without AVX-512 run.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Clocks.h"
#include "VectorFeatures.h"
#include "interface/HeaderBar.h"
#include "interface/HeaderEffect.h"
#include "toolkit/ThreadPool.h"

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

struct Size {
  int width;
  int height;
};

// Processor milliseconds (all threads) per frame for rows [0, rows) of `quad` spread over `pool`,
// frames 1/24 s apart from T = 100 s, over at least `minimum` seconds; the median of three runs,
// since other work on the machine slows some runs down.
double msPerFrame(ShaderEffect& effect, visage::ThreadPool& pool, Size quad, int rows, double minimum) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(quad.width) * quad.height);
  double runs[3];
  for (double& run : runs) {
    int frames = 0;
    const auto begin = std::chrono::steady_clock::now();
    const double cpuAtStart = kvbench::cpuSeconds();
    do {
      const ShaderContext context{quad.width, quad.height, 100.0f + static_cast<float>(frames) / 24.0f};
      effect.prepare(context);
      pool.run(rows, [&](int y) {
        effect.renderRow(context, y, 0, quad.width, pixels.data() + static_cast<std::size_t>(y) * quad.width);
      });
      ++frames;
    } while (std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() < minimum || frames < 2);
    run = 1000.0 * (kvbench::cpuSeconds() - cpuAtStart) / frames;
  }
  std::sort(std::begin(runs), std::end(runs));
  return runs[1];
}

std::vector<std::uint32_t> renderFrame(ShaderEffect& effect, visage::ThreadPool& pool, const ShaderContext& context) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(context.width) * context.height);
  effect.prepare(context);
  pool.run(context.height, [&](int y) {
    effect.renderRow(context, y, 0, context.width, pixels.data() + static_cast<std::size_t>(y) * context.width);
  });
  return pixels;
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
  kvbench::printVectorFeatures();
  const Size header{600, 216};
  HeaderEffect eight(8);
  HeaderEffect widest;
  ReferenceEffect reference;
  visage::ThreadPool single(0);
  visage::ThreadPool window(visage::ThreadPool::defaultWorkers());

  std::printf("\nprocessor time per frame, one thread, median of three runs (T from 100 s)\n");
  std::printf("%-9s %12s %22s", "size", "plain", "fast, 8 lanes");
  if (widest.lanes() != eight.lanes()) std::printf(" %22s", "fast, widest");
  std::printf("\n");
  const double plain = msPerFrame(reference, single, header, header.height, 1.0);
  const double fast8 = msPerFrame(eight, single, header, header.height, 1.0);
  std::printf("%4dx%-4d %9.1f ms %10.2f ms (%5.1fx)", header.width, header.height, plain, fast8, plain / fast8);
  if (widest.lanes() != eight.lanes()) {
    const double fastest = msPerFrame(widest, single, header, header.height, 1.0);
    std::printf(" %7.2f ms, %2d lanes (%5.1fx)", fastest, widest.lanes(), plain / fastest);
  }
  std::printf("\n");

  std::printf("\nlargest channel difference of the 8-lane kernel from the plain evaluation, %dx%d\n"
              "(levels of 255; pixels not identical)\n",
              header.width, header.height);
  for (const float time : {0.0f, 10.0f, 100.0f, 600.0f, 86400.0f}) {
    const ShaderContext context{header.width, header.height, time};
    int pixelsOff = 0;
    const int largest = largestDifference(renderFrame(reference, window, context), renderFrame(eight, window, context),
                                          pixelsOff);
    std::printf("  T = %7.0f s: %d (%d of %d)\n", time, largest, pixelsOff, header.width * header.height);
  }

  // The quad at scale 1 is 600 x 300 and its top 216 rows show; at scale 2 the header computes the
  // same pixels (logical resolution) and scales them up. Spread over the window's threads.
  const Size quad{600, 300};
  const double cost = msPerFrame(eight, window, quad, header.height, 2.0);
  const float rate = kvinstaller::HeaderBar::backgroundFrameRate(cost / 1000.0);
  std::printf("\nthe header's background in a 600-wide window (quad 600x300, 216 rows shown), 8-lane kernel,\n"
              "on the window's %d threads: %.2f ms of processor time per frame\n",
              window.workers() + 1, cost);
  std::printf("  the header bar picks %.1f frames/s for that: %.1f %% of one core\n", static_cast<double>(rate),
              cost * static_cast<double>(rate) / 10.0);
  std::printf("  HeaderBarBench measures the whole window and the program at scales 1 and 2\n");
  return 0;
}
