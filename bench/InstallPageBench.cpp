// Cost of one install-page frame on one core: clear, particle model, glow and core passes; then
// the whole page's draw, ground and texts included, into the offscreen window.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "VectorFeatures.h"
#include "interface/InstallPage.h"
#include "interface/InstallPageModel.h"
#include "toolkit/Canvas.h"
#include "toolkit/Clock.h"
#include "toolkit/OffscreenWindow.h"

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

struct PageTiming {
  double draw = 0.0;    // InstallPage::draw alone
  double render = 0.0;  // the window's render around it: clearing the damage, flushing
};

// Draws `frames` frames of the page at 60 per second on a frozen clock and returns the mean cost
// of one. The end clock of an outcome starts at `endedFrom`.
PageTiming runPage(const Scene& scene, float width, float scale, int frames) {
  visage::Clock::freeze();
  kvinstaller::InstallPage page;
  visage::OffscreenWindow window(page, width, width, scale);
  double drawTime = 0.0;
  page.onDraw().clear();
  page.onDraw().add([&page, &drawTime](visage::Canvas& canvas) {
    const auto start = Clock::now();
    page.draw(canvas);
    drawTime += millisecondsSince(start);
  });

  page.begin();
  visage::Clock::advance(std::chrono::milliseconds(500));
  if (scene.state == kvinstaller::InstallPageState::Succeeded)
    page.succeed("Cindervale is now installed and ready to use.");
  else if (scene.state == kvinstaller::InstallPageState::Failed)
    page.fail("Could not write the plug-in: No space left on device");
  visage::Clock::advance(std::chrono::duration_cast<visage::Clock::Duration>(
      std::chrono::duration<float>(scene.endedFrom)));

  PageTiming timing;
  for (int frame = 0; frame < frames; ++frame) {
    page.redraw();  // an outcome that is over asks for no frame itself
    const auto start = Clock::now();
    window.render();
    timing.render += millisecondsSince(start);
    visage::Clock::advance(std::chrono::microseconds(16667));
  }
  visage::Clock::resume();
  timing.draw = drawTime / frames;
  timing.render = timing.render / frames;
  return timing;
}

}  // namespace

int main() {
  kvbench::printVectorFeatures();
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

  const Scene pageScenes[] = {
      {"running", kvinstaller::InstallPageState::Running, 0.0f},
      {"failing, first 0.5 s", kvinstaller::InstallPageState::Failed, 0.0f},
      {"succeeding, first 0.5 s", kvinstaller::InstallPageState::Succeeded, 0.0f},
      {"succeeded, texts fading in", kvinstaller::InstallPageState::Succeeded, 0.8f},
  };
  const Size pageSizes[] = {{600.0f, 1.0f}, {600.0f, 2.0f}};
  for (const Size& size : pageSizes) {
    const int side = static_cast<int>(size.width * size.scale);
    for (const Scene& scene : pageScenes) {
      runPage(scene, size.width, size.scale, kFrames);  // warm up: fonts, glyphs, layer capacity
      PageTiming best{1e9, 1e9};
      for (int round = 0; round < kRounds; ++round) {
        const PageTiming timing = runPage(scene, size.width, size.scale, kFrames);
        if (timing.draw < best.draw)
          best = timing;
      }
      std::printf("InstallPage::draw, %s, 600x600 at scale %.0f (%dx%d px): %.3f ms/frame "
                  "(whole render %.3f)\n",
                  scene.name, size.scale, side, side, best.draw, best.render);
    }
  }
  return 0;
}
