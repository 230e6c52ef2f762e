// The header bar in an open 600 × 600 window under a private Xvfb at display scale 1: the CPU the
// whole process uses (all threads) over 10 s at the header's own frame rate, the same for the
// background alone at other rates, and while an opaque page covers the window (target: about 0 %).
// Then the real program, open at rest and with its licence overlay up.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "interface/HeaderBar.h"
#include "interface/HeaderEffect.h"
#include "support/TestSupport.h"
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

// A program started by the benchmark, killed and reaped when the object goes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
  }
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the program to end by itself; its exit status, or -1.
  int wait() {
    int status = 0;
    const bool ended = pid_ > 0 && waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void stop() {
    if (pid_ <= 0)
      return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// User and system CPU seconds of a running process, from /proc; -1 when it cannot be read.
double processCpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t end = text.rfind(')');  // the command name may hold blanks
  if (end == std::string::npos)
    return -1.0;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  unsigned long long user = 0;
  unsigned long long system = 0;
  for (int index = 3; fields >> field; ++index) {  // fields counted from 1; this is the third
    if (index == 14)
      user = std::stoull(field);
    if (index == 15) {
      system = std::stoull(field);
      return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
  }
  return -1.0;
}

// The installer itself under the benchmark's Xvfb, in a private home, settled for 3 s (and, when
// asked, clicked at a point of its window), then watched for 10 s.
void measureProgram(const char* what, const char* clickX = nullptr, const char* clickY = nullptr) {
  kvtest::TempDir folder;
  std::filesystem::create_directories(folder / "home");
  kvtest::ScopedEnv home("HOME", (folder / "home").string());
  kvtest::ScopedEnv temporary("TMPDIR", folder.path().string());
  kvtest::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  Child program({(std::filesystem::path(KV_BINARY_DIR) / "cindervale-installer").string()});
  if (program.pid() <= 0) {
    std::printf("%-44s skipped (the program did not start)\n", what);
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  if (clickX) {
    Child click({"xdotool", "search", "--name", "Cindervale Installer", "mousemove", "--window", "%1", clickX,
                 clickY, "click", "1"});
    if (click.wait() != 0)
      std::printf("%-44s (the click could not be made: is xdotool installed?)\n", what);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  const double cpuAtStart = processCpuSeconds(program.pid());
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const double cpu = processCpuSeconds(program.pid()) - cpuAtStart;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (cpuAtStart < 0.0 || cpu < 0.0) {
    std::printf("%-44s skipped (the program ended early)\n", what);
    return;
  }
  std::printf("%-44s %5.1f s: %6.2f s CPU = %5.1f %% of one core\n", what, wall, cpu, 100.0 * cpu / wall);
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
  measureProgram("the program, open");
  measureProgram("the program, licence overlay up", "65", "561");
  return 0;
}
