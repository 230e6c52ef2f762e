// Timers fired at a frame tick, whose callbacks change the set of running timers.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "toolkit/EventTimer.h"

namespace {

// Adapts a std::function to the virtual timerCallback, so each timer in the test gets its own
// body, which may reset the unique_ptr that holds the timer.
class Timer : public visage::EventTimer {
 public:
  explicit Timer(std::function<void()> callback) : callback_(std::move(callback)) {}
  void timerCallback() override { callback_(); }

 private:
  std::function<void()> callback_;
};

TEST(EventTimer, ACallbackMayDestroyItsOwnTimerAndOthers) {
  visage::Clock::freeze();
  int fired[3] = {};
  std::unique_ptr<Timer> first;
  std::unique_ptr<Timer> second;
  std::unique_ptr<Timer> third;
  first = std::make_unique<Timer>([&] {
    ++fired[0];
    second.reset();  // due in the same tick, never fires
    first.reset();
  });
  second = std::make_unique<Timer>([&] { ++fired[1]; });
  third = std::make_unique<Timer>([&] {
    ++fired[2];
    third.reset();
  });
  first->startTimer(10);
  second->startTimer(10);
  third->startTimer(10);
  // The clock was frozen before this, so only this advance moves time: exactly the 10 ms each
  // timer was started with, which makes all three due in the one fireDueTimers call.
  visage::Clock::advance(std::chrono::milliseconds(10));
  visage::EventTimer::fireDueTimers();
  EXPECT_EQ(fired[0], 1);
  EXPECT_EQ(fired[1], 0);
  EXPECT_EQ(fired[2], 1);
  // The first and third timers destroy themselves, and the first also destroys the second, so
  // nothing stays scheduled and the next due time is the largest time point.
  EXPECT_EQ(visage::EventTimer::nextDueTime(), visage::Clock::TimePoint::max()) << "no timer left running";
  visage::Clock::resume();
}

}  // namespace
