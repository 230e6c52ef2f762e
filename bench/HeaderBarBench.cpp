// The CPU that the header bar costs the whole process at rest, under a private Xvfb, with the
// background's kernel capped at 8 lanes (what processors without AVX-512 run): the header bar in a
// 600 x 600 window at display scales 1 and 2 with the frame rate it picked, the same under an opaque
// page (target: about 0 %), then the real program open at scales 1 and 2 (twice each, since other
// work on the machine can slow a run) and with its licence overlay up. Figures are processor time
// of all threads over 10 s; frames/s of the program are counted on the screen.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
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

#include "Clocks.h"
#include "VectorFeatures.h"
#include "interface/HeaderBar.h"
#include "support/TestSupport.h"
#include "support/XvfbServer.h"
#include "toolkit/ApplicationWindow.h"
#include "toolkit/Canvas.h"
#include "toolkit/EventTimer.h"

namespace {

constexpr float kSide = 600.0f;

// The window: a dark ground, the top strip at (0, 0, W, 36u) and, when asked, an opaque full-window
// page over everything, as an overlay or the install page lies.
class HeaderWindow : public visage::ApplicationWindow {
 public:
  explicit HeaderWindow(bool covered) : top("v1.0.0 Demo for Linux", "pluginKeeper v2.0.0") {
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
  kvinstaller::HeaderBar top;

 private:
  visage::Frame cover;
};

// Shows the window at a display scale, lets it settle for three seconds (the frame rate follows the
// first frames' cost), then measures for `seconds`.
void measure(const char* what, const char* scale, bool covered, double seconds) {
  kvtest::ScopedEnv displayScale("KV_DISPLAY_SCALE", scale);
  HeaderWindow window(covered);
  window.setTitle("Header");
  window.setWindowDimensions(visage::Dimension::logicalPixels(kSide), visage::Dimension::logicalPixels(kSide));
  window.show();

  struct Phase : visage::EventTimer {
    HeaderWindow* window = nullptr;
    int milliseconds = 0;
    bool measuring = false;
    int drawsAtStart = 0;
    double cpuAtStart = 0.0;
    std::chrono::steady_clock::time_point start;
    void timerCallback() override {
      if (!measuring) {
        measuring = true;
        drawsAtStart = window->draws;
        cpuAtStart = kvbench::cpuSeconds();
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
  phase.startTimer(3000);
  window.runEventLoop();

  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - phase.start).count();
  const double cpu = kvbench::cpuSeconds() - phase.cpuAtStart;
  std::printf("%-46s %5.1f %% of one core, %5.1f frames/s (picked %.1f)\n", what, 100.0 * cpu / wall,
              (window.draws - phase.drawsAtStart) / wall, static_cast<double>(window.top.backgroundFrame().frameRate()));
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

// Counts the frames that a window shows, from another connection to its X server: grabs a strip of
// it every few milliseconds and counts the grabs that differ from the one before. The header's
// background changes in every frame, so a strip of it below the band sees each one.
class FrameCounter {
 public:
  FrameCounter(const char* windowName, int stripTop, int stripHeight)
      : display_(XOpenDisplay(nullptr)), top_(stripTop), height_(stripHeight) {
    if (!display_)
      return;
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count && !window_; ++i) {
        char* name = nullptr;
        if (XFetchName(display_, children[i], &name) && name) {
          if (std::string(name) == windowName)
            window_ = children[i];
          XFree(name);
        }
      }
      XFree(children);
    }
    XWindowAttributes attributes{};
    if (window_ && XGetWindowAttributes(display_, window_, &attributes))
      width_ = attributes.width;
  }
  ~FrameCounter() {
    if (display_)
      XCloseDisplay(display_);
  }
  FrameCounter(const FrameCounter&) = delete;
  FrameCounter& operator=(const FrameCounter&) = delete;

  bool found() const { return width_ > 0; }

  // Watches for `seconds`; the frames seen.
  int count(double seconds) {
    std::vector<char> last;
    int frames = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      XImage* image = XGetImage(display_, window_, 0, top_, static_cast<unsigned>(width_),
                                static_cast<unsigned>(height_), AllPlanes, ZPixmap);
      if (image) {
        const std::vector<char> strip(image->data, image->data + image->bytes_per_line * image->height);
        XDestroyImage(image);
        if (!last.empty() && strip != last)
          ++frames;
        last = strip;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    return frames;
  }

 private:
  Display* display_;
  ::Window window_ = 0;
  int top_;
  int height_;
  int width_ = 0;
};

// The installer itself under the benchmark's Xvfb at a display scale, in a private home, settled
// for 3 s (and, when asked, clicked at a point of its window), then watched for 10 s.
void measureProgram(const char* what, const char* scale, const char* clickX = nullptr, const char* clickY = nullptr) {
  kvtest::TempDir folder;
  std::filesystem::create_directories(folder / "home");
  kvtest::ScopedEnv home("HOME", (folder / "home").string());
  kvtest::ScopedEnv temporary("TMPDIR", folder.path().string());
  kvtest::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  kvtest::ScopedEnv displayScale("KV_DISPLAY_SCALE", scale);
  Child program({(std::filesystem::path(KV_BINARY_DIR) / "cindervale-installer").string()});
  if (program.pid() <= 0) {
    std::printf("%-46s skipped (the program did not start)\n", what);
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  if (clickX) {
    Child click({"xdotool", "search", "--name", "Cindervale Installer", "mousemove", "--window", "%1", clickX,
                 clickY, "click", "1"});
    if (click.wait() != 0)
      std::printf("%-46s (the click could not be made: is xdotool installed?)\n", what);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // A strip of the background below the band: logical rows 150 to 170.
  const int physicalScale = std::atoi(scale);
  FrameCounter counter("Cindervale Installer", 150 * physicalScale, 20 * physicalScale);
  const double cpuAtStart = processCpuSeconds(program.pid());
  const auto start = std::chrono::steady_clock::now();
  const int frames = counter.found() ? counter.count(10.0) : -1;
  if (frames < 0)
    std::this_thread::sleep_for(std::chrono::seconds(10));
  const double cpu = processCpuSeconds(program.pid()) - cpuAtStart;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (cpuAtStart < 0.0 || cpu < 0.0) {
    std::printf("%-46s skipped (the program ended early)\n", what);
    return;
  }
  std::printf("%-46s %5.1f %% of one core, %5.1f frames/s shown\n", what, 100.0 * cpu / wall,
              frames < 0 ? 0.0 : frames / wall);
}

}  // namespace

int main() {
  setenv("KV_HEADER_EFFECT_LANES", "8", 1);
  kvbench::printVectorFeatures();
  kvtest::XvfbServer server;
  if (!server.running()) {
    std::printf("header bar window: skipped (%s)\n", server.error().c_str());
    return 0;
  }
  std::printf("processor time of the whole process over 10 s at rest\n");
  measure("header bar, display scale 1", "1", false, 10.0);
  measure("header bar, display scale 2", "2", false, 10.0);
  measure("header bar under an opaque full-window page", "1", true, 5.0);
  for (int run = 0; run < 2; ++run) {
    measureProgram("the program, open, display scale 1", "1");
    measureProgram("the program, open, display scale 2", "2");
  }
  measureProgram("the program, licence overlay up", "1", "65", "561");
  return 0;
}
