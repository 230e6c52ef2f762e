// The header bar in an open 600 × 600 window under a private Xvfb at display scale 1: the CPU the
// whole process uses (all threads) over 10 s at the header's own frame rate, the same for the
// background alone at other rates, and while an opaque page covers the window (target: about 0 %).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "interface/HeaderBar.h"
#include "interface/HeaderEffect.h"
#include "support/XvfbServer.h"
#include "toolkit/ApplicationWindow.h"
#include "toolkit/Canvas.h"
#include "toolkit/EventTimer.h"
#include "toolkit/ShaderQuad.h"

namespace {

constexpr float kSide = 600.0f;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// What the window shows at the top: the real header bar, or its background alone at a given rate.
class Top : public visage::Frame {
 public:
  explicit Top(float backgroundRate) {
    if (backgroundRate > 0.0f) {
      quad = std::make_unique<visage::ShaderQuad>(std::make_unique<kvinstaller::HeaderEffect>());
      quad->setFrameRate(backgroundRate);
      addChild(quad.get());
    } else {
      header = std::make_unique<kvinstaller::HeaderBar>("v1.0.0 Demo for Linux", "pluginKeeper v2.0.0");
      addChild(header.get());
    }
  }
  void resized() override {
    if (header)
      header->setBounds(0, 0, width(), height());
    if (quad)
      quad->setBounds(0, 0, width(), height() + 0.14f * width());
  }

 private:
  std::unique_ptr<kvinstaller::HeaderBar> header;
  std::unique_ptr<visage::ShaderQuad> quad;
};

// The window: a dark ground, the top strip at (0, 0, W, 36u) and, when asked, an opaque full-window
// page over everything, as an overlay or the install page lies.
class Window : public visage::ApplicationWindow {
 public:
  Window(float backgroundRate, bool covered) : top(backgroundRate) {
    addChild(&top);
    addChild(&cover, covered);
    cover.setOnTop(true);
    cover.setOpaque(true);
    cover.onDraw().add([this](visage::Canvas& canvas) {
      canvas.setColor(0xFF111111u);
      canvas.fill(0, 0, cover.width(), cover.height());
    });
  }
  void draw(visage::Canvas& canvas) override {
    ++draws;
    canvas.setColor(0xFF111111u);
    canvas.fill(0, 0, width(), height());
  }
  void resized() override {
    top.setBounds(0, 0, width(), 0.36f * width());
    cover.setBounds(0, 0, width(), height());
  }

  int draws = 0;

 private:
  Top top;
  visage::Frame cover;
};

// Shows the window, lets it settle for a second, then measures for `seconds`.
void measure(const char* what, float backgroundRate, bool covered, double seconds) {
  Window window(backgroundRate, covered);
  window.setTitle("Header");
  window.setWindowDimensions(visage::Dimension::logicalPixels(kSide), visage::Dimension::logicalPixels(kSide));
  window.show();

  struct Phase : visage::EventTimer {
    Window* window = nullptr;
    int milliseconds = 0;
    bool measuring = false;
    int drawsAtStart = 0;
    double cpuAtStart = 0.0;
    std::chrono::steady_clock::time_point start;
    void timerCallback() override {
      if (!measuring) {
        measuring = true;
        drawsAtStart = window->draws;
        cpuAtStart = cpuSeconds();
        start = std::chrono::steady_clock::now();
        startTimer(milliseconds);
        return;
      }
      stopTimer();
      window->hide();
    }
  } phase;
  phase.window = &window;
  phase.milliseconds = static_cast<int>(seconds * 1000.0);
  phase.startTimer(1000);
  window.runEventLoop();

  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - phase.start).count();
  const double cpu = cpuSeconds() - phase.cpuAtStart;
  std::printf("%-44s %5.1f s: %6.2f s CPU = %5.1f %% of one core, %5.1f frames/s\n", what, wall, cpu,
              100.0 * cpu / wall, (window.draws - phase.drawsAtStart) / wall);
}

}  // namespace

int main() {
  setenv("KV_DISPLAY_SCALE", "1", 1);
  kvtest::XvfbServer server;
  if (!server.running()) {
    std::printf("header bar window: skipped (%s)\n", server.error().c_str());
    return 0;
  }
  char what[64];
  std::snprintf(what, sizeof what, "header bar at its %.0f frames/s", kvinstaller::HeaderBar::kBackgroundFrameRate);
  measure(what, 0.0f, false, 10.0);
  measure("header bar under an opaque full-window page", 0.0f, true, 10.0);
  for (const float rate : {15.0f, 24.0f, 30.0f, 60.0f}) {
    std::snprintf(what, sizeof what, "background alone at %.0f frames/s", rate);
    measure(what, rate, false, 5.0);
  }
  return 0;
}
