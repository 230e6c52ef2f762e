// The header background on the graphics card: the processor time that each frame costs the
// program (the effect's tables, recording and submitting, reading back, copying into the frame),
// beside the processor's own effect. On a device that runs on the processor (lavapipe) the
// device's work lands on the processor too; it is measured apart, as the other threads' time.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "interface/HeaderBackground.h"
#include "resources/embedded_files.h"
#include "toolkit/GpuQuadRenderer.h"
#include "Clocks.h"
#include "VectorFeatures.h"

namespace {

using kvinstaller::HeaderBackground;
using visage::GpuQuadRenderer;
using visage::ShaderContext;

struct Costs {
  double programMs = 0.0;  // this thread's processor time per frame
  double deviceMs = 0.0;   // the other threads' processor time per frame
  double wallMs = 0.0;     // from submitting a frame to having it back
  int frames = 0;
};

// Frames 1/24 s apart from T = 10 s, each drawn the way the shader quad draws it: show the newest
// finished frame (copy it into the window's pixels), hand the device the next. Each frame is
// waited for before the next, so that the device is never behind and no frame is let pass; the
// waiting costs no processor time and is not counted. One background for all the frames a
// renderer draws, as a quad has: its revisions of the tables are the renderer's too.
Costs gpuCosts(GpuQuadRenderer& renderer, HeaderBackground& background, int width, int height, int frames) {
  std::vector<std::uint32_t> window(static_cast<std::size_t>(width) * height);
  Costs costs;
  double program = 0.0;
  double wall = 0.0;
  const double processStart = kvbench::cpuSeconds();
  for (int frame = 0; frame < frames; ++frame) {
    const double threadStart = kvbench::clockSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double wallStart = kvbench::clockSeconds(CLOCK_MONOTONIC);
    const ShaderContext context{width, height, 10.0f + static_cast<float>(frame) / 24.0f};
    background.prepare(context);
    if (const GpuQuadRenderer::Image* image = renderer.newest()) {
      for (int y = 0; y < image->visible.height(); ++y) {
        std::memcpy(window.data() + static_cast<std::size_t>(y) * width, image->pixels + y * image->stride,
                    sizeof(std::uint32_t) * static_cast<std::size_t>(image->visible.width()));
      }
    }
    GpuQuadRenderer::Frame next{width, height, {0, 0, width, height}, context.time, background.shaderData()};
    next.storageFrameBytes = background.shaderDataChanges().frameBytes;
    next.storageRevision = background.shaderDataChanges().revision;
    if (!renderer.submit(next)) break;
    program += kvbench::clockSeconds(CLOCK_THREAD_CPUTIME_ID) - threadStart;
    renderer.finish();
    wall += kvbench::clockSeconds(CLOCK_MONOTONIC) - wallStart;
    ++costs.frames;
  }
  const double total = kvbench::cpuSeconds() - processStart;
  if (costs.frames > 0) {
    costs.programMs = 1000.0 * program / costs.frames;
    costs.deviceMs = 1000.0 * (total - program) / costs.frames;
    costs.wallMs = 1000.0 * wall / costs.frames;
  }
  return costs;
}

// The processor's effect, whole frames on one thread.
double cpuMs(int lanes, int width, int height, int frames, int& lanesUsed) {
  HeaderBackground background(lanes);
  lanesUsed = background.effect().lanes();
  std::vector<std::uint32_t> row(static_cast<std::size_t>(width));
  const double start = kvbench::clockSeconds(CLOCK_THREAD_CPUTIME_ID);
  for (int frame = 0; frame < frames; ++frame) {
    const ShaderContext context{width, height, 10.0f + static_cast<float>(frame) / 24.0f};
    background.prepare(context);
    for (int y = 0; y < height; ++y) background.renderRow(context, y, 0, width, row.data());
  }
  return 1000.0 * (kvbench::clockSeconds(CLOCK_THREAD_CPUTIME_ID) - start) / frames;
}

}  // namespace

int main() {
  kvbench::printVectorFeatures();
  visage::GpuOptions options;
  options.choice = visage::RendererChoice::Gpu;
  std::string error;
  auto renderer = GpuQuadRenderer::create(options, resources::shaders::vs_header, resources::shaders::fs_header, error);
  if (!renderer) {
    std::printf("no Vulkan device: %s\nonly the processor's effect is measured\n", error.c_str());
  } else {
    std::printf("Vulkan device: %s%s\n", renderer->deviceName().c_str(),
                renderer->runsOnProcessor() ? " (runs on the processor: its work is shown apart)" : "");
  }

  struct Size {
    int width;
    int height;
  };
  std::printf("\nprocessor time per frame, ms (whole frames; the window at scale 1 and 2)\n");
  std::printf("%-10s %22s %16s %14s %24s\n", "size", "program with Vulkan", "device's work", "device wall",
              "effect on processor");
  HeaderBackground background;
  for (const Size size : {Size{600, 216}, Size{1200, 432}}) {
    int lanes = 0;
    // Where AVX2 exists, the 8-lane kernel: what processors without AVX-512 run.
    const double cpu = cpuMs(8, size.width, size.height, 48, lanes);
    char cpuText[64];
    std::snprintf(cpuText, sizeof cpuText, "%.3f (%d-lane)", cpu, lanes);
    if (!renderer) {
      std::printf("%4dx%-5d %22s %16s %14s %24s\n", size.width, size.height, "-", "-", "-", cpuText);
      continue;
    }
    gpuCosts(*renderer, background, size.width, size.height, 4);  // sizes the images and buffers
    const Costs gpu = gpuCosts(*renderer, background, size.width, size.height, 48);
    std::printf("%4dx%-5d %22.3f %16.3f %14.3f %24s\n", size.width, size.height, gpu.programMs, gpu.deviceMs, gpu.wallMs,
                cpuText);
  }
  std::printf("(processor vector features:%s)\n", kvbench::vectorFeatures().c_str());
  return 0;
}
