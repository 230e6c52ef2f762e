#include "toolkit/EventTimer.h"

#include <algorithm>
#include <vector>

namespace visage {
namespace {

// The running timers, in the order they were started. Interface thread only.
std::vector<EventTimer*>& runningTimers() {
  static std::vector<EventTimer*> timers;
  return timers;
}

bool isRegistered(const EventTimer* timer) {
  auto& timers = runningTimers();
  return std::find(timers.begin(), timers.end(), timer) != timers.end();
}

}  // namespace

EventTimer::~EventTimer() {
  stopTimer();
}

void EventTimer::startTimer(int milliseconds) {
  if (milliseconds <= 0) {
    stopTimer();
    return;
  }
  interval_ = milliseconds;
  last_ = Clock::now();
  if (!running_) {
    running_ = true;
    runningTimers().push_back(this);
  }
}

void EventTimer::stopTimer() {
  if (!running_)
    return;
  running_ = false;
  auto& timers = runningTimers();
  timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
}

void EventTimer::fireDueTimers() {
  // A snapshot, since callbacks may change the set; each entry is checked again before it fires.
  std::vector<EventTimer*> snapshot = runningTimers();
  for (EventTimer* timer : snapshot) {
    if (!isRegistered(timer))
      continue;
    Clock::TimePoint now = Clock::now();
    if (now - timer->last_ < std::chrono::milliseconds(timer->interval_))
      continue;
    timer->last_ = now;
    timer->timerCallback();  // may destroy the timer: nothing of it is touched afterwards
  }
}

Clock::TimePoint EventTimer::nextDueTime() {
  Clock::TimePoint earliest = Clock::TimePoint::max();
  for (const EventTimer* timer : runningTimers())
    earliest = std::min(earliest, timer->last_ + std::chrono::milliseconds(timer->interval_));
  return earliest;
}

}  // namespace visage
