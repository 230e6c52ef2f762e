// chooseFolder keeps one picker per process, so these cases run in a process of their own.
#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "platform/Platform.h"
#include "support/DbusSession.h"
#include "support/FakePortal.h"
#include "support/TestSupport.h"
#include "toolkit/Clock.h"
#include "toolkit/EventTimer.h"

namespace {

using kvinstaller::platform::chooseFolder;
using kvtest::DbusSession;
using kvtest::FakePortal;
using kvtest::hex;

// One frame tick once the picker's one-millisecond interval has passed.
void nextTick() {
  // Advancing the frozen clock by exactly the picker's one-millisecond interval makes its timer
  // due, and fireDueTimers then runs it on this thread, so each call is one tick the test fully
  // controls.
  visage::Clock::advance(std::chrono::milliseconds(1));
  visage::EventTimer::fireDueTimers();
}

// SetUp freezes the clock so no timer ever fires by itself: only nextTick or an explicit
// fireDueTimers moves the picker along. TearDown resumes the clock and shuts libdbus down so the
// next case reads a fresh bus address.
class FolderPicker : public ::testing::Test {
 protected:
  void SetUp() override { visage::Clock::freeze(); }
  void TearDown() override {
    visage::Clock::resume();
    dbus_shutdown();  // libdbus keeps the first bus address it read
  }
};

TEST_F(FolderPicker, ANewerRequestReplacesThePendingOne) {
  DbusSession bus;
  ASSERT_TRUE(bus.running());
  FakePortal portal({"--uri", "file:///home/user/chosen%20one"});
  ASSERT_TRUE(portal.ready());

  bool firstCalled = false;
  bool firstDestroyed = false;
  bool calledInside = true;
  bool secondCalledBeforeTick = true;
  int secondCalls = 0;
  std::optional<std::filesystem::path> received;
  const std::string secondTitle = "Choose the VST3 install folder";
  const std::filesystem::path secondStart = "/second start/ü";

  EXPECT_TRUE(bus.runBounded([&] {
    // Only the first callback captures the sentinel. Once the local copy is reset, an expired weak
    // pointer shows the picker destroyed that callback as soon as the second request replaced it.
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> firstAlive = sentinel;
    chooseFolder("Choose the CLAP install folder", "/first", [&, sentinel](std::filesystem::path) { firstCalled = true; });
    sentinel.reset();
    chooseFolder(secondTitle, secondStart, [&](std::filesystem::path folder) {
      ++secondCalls;
      received = std::move(folder);
    });
    // These flags are sampled right after both calls and before any timer runs. They show that
    // chooseFolder returned without invoking either callback.
    firstDestroyed = firstAlive.expired();
    calledInside = firstCalled || secondCalls > 0;
    visage::EventTimer::fireDueTimers();  // the interval has not passed yet
    secondCalledBeforeTick = secondCalls > 0;
    // The first tick delivers the chosen folder to the second callback. The second tick must
    // deliver nothing more, which secondCalls staying at 1 confirms.
    nextTick();
    nextTick();  // delivered once only
  }));

  EXPECT_FALSE(calledInside) << "chooseFolder must return before any dialog";
  EXPECT_TRUE(firstDestroyed) << "the replaced callback is dropped at once";
  EXPECT_FALSE(firstCalled);
  EXPECT_FALSE(secondCalledBeforeTick);
  EXPECT_EQ(secondCalls, 1);
  // The fake portal answers with a percent-escaped file URI, and the callback receives the decoded
  // local path.
  EXPECT_EQ(received, std::filesystem::path("/home/user/chosen one"));

  std::vector<FakePortal::Call> calls = portal.calls("OpenFile");
  ASSERT_EQ(calls.size(), 1u) << "one dialog for the two requests";
  // Only the second request's title and start folder reach the portal. The start folder is sent as
  // bytes ending in a NUL.
  EXPECT_EQ(calls[0].fields["title"], hex(secondTitle));
  EXPECT_EQ(calls[0].fields["current_folder:ay"], hex(secondStart.native() + '\0'));
}

TEST_F(FolderPicker, ACancelledDialogAtTheDefaultPlaceGivesTheEmptyPath) {
  DbusSession bus;
  // Response 1 makes the fake portal report a cancel. With an empty start folder the request
  // carries no current_folder field at all.
  FakePortal portal({"--response", "1"});
  ASSERT_TRUE(portal.ready());
  int calls = 0;
  std::optional<std::filesystem::path> received;
  EXPECT_TRUE(bus.runBounded([&] {
    chooseFolder("Choose", "", [&](std::filesystem::path folder) {
      ++calls;
      received = std::move(folder);
    });
    nextTick();
  }));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(received, std::filesystem::path());
  std::vector<FakePortal::Call> dialogs = portal.calls("OpenFile");
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].fields.count("current_folder:ay"), 0u);
}

TEST_F(FolderPicker, WithoutABusTheEmptyPathArrivesAtTheNextTick) {
  kvtest::TempDir empty;
  // The bus address names a socket in an empty folder, so the connection fails. The callback still
  // runs with an empty path, but only on the next tick and never inside chooseFolder.
  kvtest::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (empty / "no-bus").string());
  int calls = 0;
  std::optional<std::filesystem::path> received;
  chooseFolder("Choose", "/start", [&](std::filesystem::path folder) {
    ++calls;
    received = std::move(folder);
  });
  EXPECT_EQ(calls, 0);
  nextTick();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(received, std::filesystem::path());
}

TEST_F(FolderPicker, ACallbackMayAskForTheNextFolder) {
  kvtest::TempDir empty;
  kvtest::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (empty / "no-bus").string());
  int firstCalls = 0;
  int secondCalls = 0;
  // Calling chooseFolder from inside a callback queues a new request instead of running it at
  // once, so the nested callback waits for the following tick.
  chooseFolder("Choose", "/start", [&](std::filesystem::path) {
    ++firstCalls;
    chooseFolder("Again", "/again", [&](std::filesystem::path) { ++secondCalls; });
  });
  nextTick();
  EXPECT_EQ(firstCalls, 1);
  EXPECT_EQ(secondCalls, 0);
  nextTick();
  EXPECT_EQ(firstCalls, 1);
  EXPECT_EQ(secondCalls, 1);
}

}  // namespace
