#include "toolkit/Clock.h"

#include <atomic>

namespace visage {
namespace {

// Test clock state. Stored as a count so that reads from other threads stay well-defined.
std::atomic<bool> gFrozen{false};
std::atomic<Clock::Duration::rep> gFrozenAt{0};

}  // namespace

Clock::TimePoint Clock::now() {
  if (gFrozen.load(std::memory_order_acquire))
    return TimePoint(Duration(gFrozenAt.load(std::memory_order_acquire)));
  return std::chrono::steady_clock::now();
}

void Clock::freeze() {
  gFrozenAt.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_release);
  gFrozen.store(true, std::memory_order_release);
}

void Clock::advance(Duration by) {
  gFrozenAt.fetch_add(by.count(), std::memory_order_acq_rel);
}

void Clock::resume() {
  gFrozen.store(false, std::memory_order_release);
}

bool Clock::frozen() {
  return gFrozen.load(std::memory_order_acquire);
}

}  // namespace visage
