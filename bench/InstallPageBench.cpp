// Cost of one install-page frame on one core: clear, particle model, glow and core passes.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "interface/InstallPageModel.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Timing {
  double clear = 0.0;
  double model = 0.0;
  double splat = 0.0;
  double total() const { return clear + model + splat; }
};

struct Scene {
  const char* name;
  kvinstaller::InstallPageState state;
  float endedFrom;  // end clock at the first frame; it runs with the page clock
};

// Runs `frames` frames at 60 per second and returns the mean cost of one.
Timing run(const Scene& scene, float width, float scale, int frames) {
  const int side = static_cast<int>(width * scale);
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(side) * side);
  visage::PixelTarget target;
  target.data = pixels.data();
  target.stride = side;
  target.clipX1 = side;
  target.clipY1 = side;
  target.scale = scale;

  const auto particles = kvinstaller::makeParticles();
  kvinstaller::DepthLayers layers;
  // The page's ground, opaque once faded in.
  constexpr std::uint32_t kGround = 0xFF040809u;

  Timing timing;
  std::uint32_t checksum = 0;
  for (int frame = 0; frame < frames; ++frame) {
    const double t = 0.5 + frame / 60.0;
    const float ended = scene.endedFrom + static_cast<float>(frame) / 60.0f;
    auto start = Clock::now();
    std::fill(pixels.begin(), pixels.end(), kGround);
    timing.clear += millisecondsSince(start);

    start = Clock::now();
    const kvinstaller::ParticleFrame numbers =
        kvinstaller::computeParticleFrame(particles, t, scene.state, ended, width, layers);
    timing.model += millisecondsSince(start);

    start = Clock::now();
    kvinstaller::splatParticleLayers(target, layers, numbers);
    timing.splat += millisecondsSince(start);
    checksum += pixels[pixels.size() / 2];
  }
  timing.clear /= frames;
  timing.model /= frames;
  timing.splat /= frames;
  if (checksum == 0x12345678u)
    std::printf(" ");  // keeps the pixels alive for the optimiser
  return timing;
}

}  // namespace

int main() {
  const Scene scenes[] = {
      {"running", kvinstaller::InstallPageState::Running, 0.0f},
      {"failing, first 0.5 s", kvinstaller::InstallPageState::Failed, 0.0f},
      {"succeeding, first 0.5 s", kvinstaller::InstallPageState::Succeeded, 0.0f},
  };
  struct Size {
    float width;
    float scale;
  };
  const Size sizes[] = {{600.0f, 1.0f}, {300.0f, 2.0f}, {600.0f, 2.0f}};
  constexpr int kFrames = 30;
  constexpr int kRounds = 20;

  for (const Size& size : sizes) {
    const int side = static_cast<int>(size.width * size.scale);
    for (const Scene& scene : scenes) {
      run(scene, size.width, size.scale, kFrames);  // warm up
      Timing best;
      double bestTotal = 1e9;
      for (int round = 0; round < kRounds; ++round) {
        const Timing timing = run(scene, size.width, size.scale, kFrames);
        if (timing.total() < bestTotal) {
          bestTotal = timing.total();
          best = timing;
        }
      }
      std::printf("install page, %s, width %.0f at scale %.0f (%dx%d px): %.3f ms/frame "
                  "(clear %.3f, model %.3f, splats %.3f)\n",
                  scene.name, size.width, size.scale, side, side, best.total(), best.clear,
                  best.model, best.splat);
    }
  }
  return 0;
}
