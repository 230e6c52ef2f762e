// An install whose worker thread cannot be started. A process of its own: a process that has
// ended threads before keeps their stacks for reuse, and a new thread then needs no new memory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "interface/InstallerWindow.h"
#include "support/InstallerWindowInspector.h"
#include "support/TestSupport.h"
#include "support/WindowTestSupport.h"

namespace {

namespace fs = std::filesystem;

// No address space left for a thread's stack: the window stays idle with a message instead of
// the program ending.
TEST(InstallerWindowThreadTest, ThreadThatCannotStartLeavesTheWindowIdle) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#else
  kvtest::TempDir root;
  fs::create_directories(root / "home");
  fs::create_directories(root / "tmp");
  kvtest::ScopedEnv home("HOME", (root / "home").string());
  kvtest::ScopedEnv tmp("TMPDIR", (root / "tmp").string());
  kvtest::ScopedEnv display("DISPLAY", std::nullopt);
  // No thread that sets up a graphics card for the header: its stack, left behind, would serve
  // the install's worker.
  kvtest::ScopedEnv renderer("KV_HEADER_RENDERER", "cpu");

  kvinstaller::InstallerWindow window;
  window.setWindowDimensions(visage::Dimension::logicalPixels(600), visage::Dimension::logicalPixels(600));
  kvinstaller::InstallerWindowInspector inspect{window};
  kvtest::clickFrame(window, inspect.selectAll());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Room for small allocations only; the soft limit alone, so that it can be lifted again for
    // drawing the result.
    rlimit previous{};
    getrlimit(RLIMIT_AS, &previous);
    const unsigned long pages = std::stoul(kvtest::readFile("/proc/self/statm"));
    rlimit tight = previous;
    tight.rlim_cur = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (2u << 20);
    setrlimit(RLIMIT_AS, &tight);
    kvtest::clickFrame(window, inspect.install());
    setrlimit(RLIMIT_AS, &previous);

    int failures = 0;
    failures += inspect.busy() ? 1 : 0;
    failures += inspect.workerJoinable() ? 2 : 0;
    failures += window.isTimerRunning() ? 4 : 0;
    failures += inspect.install().isEnabled() ? 0 : 8;
    kvinstaller::TextBlock reference;
    reference.setColor(0xFF8C8C8C);
    reference.setJustification(visage::Font::kCenter);
    reference.setFontSize(2.4f * 6.0f);
    reference.setText("Could not start the install: Resource temporarily unavailable");
    const kvinstaller::TextBlock& shown = inspect.message();
    reference.setBounds(shown.x(), shown.y(), shown.width(), shown.height());
    std::string difference;
    failures += kvtest::drawsLike(window, shown, reference, difference) ? 0 : 16;
    _exit(failures);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bits set: 1 busy, 2 worker, 4 timer, 8 Install disabled, 16 message";
  EXPECT_FALSE(fs::exists(root / "home" / ".clap")) << "the install ran";
#endif
}

}  // namespace
