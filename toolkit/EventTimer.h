#pragma once

#include "toolkit/Clock.h"

namespace visage {

// A timer whose callback runs on the interface thread from the event loop, at a frame tick,
// once its interval has passed since it was started or last fired; at most once per tick.
// Neither copyable nor movable: the event loop keeps its address while it runs.
class EventTimer {
 public:
  EventTimer() = default;
  virtual ~EventTimer();
  EventTimer(const EventTimer&) = delete;
  EventTimer& operator=(const EventTimer&) = delete;

  // A positive interval starts the timer, or gives a running one the new interval counted from
  // now. Zero or less stops it.
  void startTimer(int milliseconds);
  // Stops the timer; harmless when it is not running. Safe inside its own callback.
  void stopTimer();
  bool isTimerRunning() const { return running_; }

  virtual void timerCallback() {}

  // Fires every running timer that is due, once each, on the calling thread. The event loop
  // calls this at every frame tick; tests call it to stand in for one. A callback may start,
  // stop or destroy any timer, itself included.
  static void fireDueTimers();
  // When the earliest running timer falls due; TimePoint::max() when none runs. The event loop
  // sleeps until then when nothing else wants a frame.
  static Clock::TimePoint nextDueTime();

 private:
  int interval_ = 0;
  bool running_ = false;
  Clock::TimePoint last_{};
};

}  // namespace visage
