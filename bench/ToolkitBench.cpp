// Toolkit figures: the time to draw one full 600 × 600 window of about forty frames (rounded
// faces, soft halos, gradients, text) at display scales 1 and 2, the same window's texts alone,
// and the CPU an open window at rest uses under a private Xvfb (target: no draws, about 0 %).

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Clocks.h"
#include "VectorFeatures.h"
#include "resources/embedded_files.h"
#include "support/XvfbServer.h"
#include "toolkit/ApplicationWindow.h"
#include "toolkit/Canvas.h"
#include "toolkit/EventTimer.h"
#include "toolkit/Font.h"
#include "toolkit/OffscreenWindow.h"

namespace {

// A button's label alone, where the button draws it.
class Caption : public visage::Frame {
 public:
  explicit Caption(std::u32string label) : label_(std::move(label)) {}
  void draw(visage::Canvas& canvas) override {
    canvas.setColor(0xFFC8C8CCu);
    canvas.text(label_, visage::Font(13, resources::fonts::SourceSansPro_Regular_ttf, dpiScale()),
                visage::Font::kLeft, kInset + 20, kInset, width() - 24, height() - 2 * kInset);
  }

 protected:
  static constexpr float kInset = 3.0f;

 private:
  std::u32string label_;
};

class Button : public Caption {
 public:
  using Caption::Caption;
  void draw(visage::Canvas& canvas) override {
    const float inset = kInset;
    canvas.setColor(0x99000000u);
    canvas.roundedRectangleShadow(inset, inset, width() - 2 * inset, height() - 2 * inset, 7, 2 * inset);
    canvas.setBrush(visage::Brush::vertical(0xFF29292Du, 0xFF1F1F22u));
    canvas.roundedRectangle(inset, inset, width() - 2 * inset, height() - 2 * inset, 7);
    canvas.setBrush(visage::Brush::vertical(0x26FFFFFFu, 0x0DFFFFFFu));
    canvas.roundedRectangleBorder(inset, inset, width() - 2 * inset, height() - 2 * inset, 7, 1);
    canvas.setColor(0xFF86CF7Au);
    canvas.circle(inset + 6, height() / 2 - 4, 8);
    Caption::draw(canvas);
  }
};

class Block : public visage::Frame {
 public:
  void draw(visage::Canvas& canvas) override {
    canvas.setColor(0xFFE0E0E0u);
    visage::Text text(U"Cindervale installs a VST3 bundle, a CLAP file and a library of presets for the "
                      U"current user. Choose the formats and press Install.",
                      visage::Font(14, resources::fonts::SourceSansPro_Regular_ttf, dpiScale()),
                      visage::Font::kTopLeft, true);
    canvas.text(text, 0, 0, width(), height());
  }
};

// The window's content: a background, 36 buttons (or their captions alone) and 3 wrapped texts.
template <typename ButtonFrame>
class Scene : public visage::Frame {
 public:
  Scene() {
    for (int i = 0; i < 36; ++i) {
      buttons_.push_back(std::make_unique<ButtonFrame>(U"Button " + std::u32string(1, U'A' + i % 26)));
      addChild(buttons_.back().get());
      buttons_.back()->setBounds(24.0f + (i % 6) * 93.6f, 230.0f + (i / 6) * 45.0f, 84, 36);
    }
    for (int i = 0; i < 3; ++i) {
      blocks_.push_back(std::make_unique<Block>());
      addChild(blocks_.back().get());
      blocks_.back()->setBounds(24.0f + i * 185.0f, 40, 175, 160);
    }
  }
  void draw(visage::Canvas& canvas) override {
    ++draws;
    canvas.setColor(0xFF111111u);
    canvas.fill(0, 0, width(), height());
    canvas.setBrush(visage::Brush::vertical(0xFF2A2A18u, 0xFF111111u));
    canvas.fill(0, 0, width(), 216);
  }
  int frameCount() const { return static_cast<int>(buttons_.size() + blocks_.size() + 1); }

  int draws = 0;

 private:
  std::vector<std::unique_ptr<ButtonFrame>> buttons_;
  std::vector<std::unique_ptr<Block>> blocks_;
};

class Window : public visage::ApplicationWindow {
 public:
  Window() { addChild(&scene); }
  void resized() override { scene.setBounds(0, 0, width(), height()); }
  Scene<Button> scene;
};

template <typename Tree>
void frameTimes(const char* what) {
  for (float scale : {1.0f, 2.0f}) {
    Tree tree;
    visage::OffscreenWindow offscreen(tree, 600, 600, scale);
    offscreen.renderAll();  // warm the font and glyph caches
    const int frames = scale == 1.0f ? 200 : 60;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i)
      offscreen.renderAll();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The text code is plain scalar C++ built for the baseline x86-64 instruction set, so the
    // figures hold for processors with and without AVX-512 alike; the features are for the record.
    std::printf("%s, %d frames drawn, scale %.0f: %.2f ms per frame (baseline x86-64 build; CPU has%s)\n", what,
                tree.frameCount(), scale, ms / frames, kvbench::vectorFeatures().c_str());
  }
}

void idleWindow() {
  kvtest::XvfbServer server;
  if (!server.running()) {
    std::printf("idle window: skipped (%s)\n", server.error().c_str());
    return;
  }
  Window window;
  window.setTitle("Idle");
  window.setWindowDimensions(visage::Dimension::logicalPixels(600), visage::Dimension::logicalPixels(600));
  window.show();

  struct Phase : visage::EventTimer {
    Window* window = nullptr;
    int step = 0;
    int drawsAtRest = 0;
    double cpuAtRest = 0.0;
    std::chrono::steady_clock::time_point restStart;
    void timerCallback() override {
      if (step == 0) {  // drawn once: from now on nothing asks for anything
        step = 1;
        drawsAtRest = window->scene.draws;
        cpuAtRest = kvbench::cpuSeconds();
        restStart = std::chrono::steady_clock::now();
        startTimer(3000);
        return;
      }
      stopTimer();
      window->hide();
    }
  } phase;
  phase.window = &window;
  phase.startTimer(500);
  window.runEventLoop();

  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - phase.restStart).count();
  const double cpu = kvbench::cpuSeconds() - phase.cpuAtRest;
  std::printf("idle window under Xvfb: %.2f s at rest, %.3f s CPU (%.2f %%), %d draws at rest\n", wall, cpu,
              100.0 * cpu / wall, window.scene.draws - phase.drawsAtRest);
}

}  // namespace

int main() {
  frameTimes<Scene<Button>>("full 600x600 frame");
  frameTimes<Scene<Caption>>("texts alone of that frame");
  idleWindow();
  return 0;
}
