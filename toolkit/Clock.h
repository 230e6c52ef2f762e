#pragma once

#include <chrono>

namespace visage {

// The monotonic clock that timers and animations read. Tests may freeze it and step it by hand;
// the program never does. Interface thread only while frozen.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  static TimePoint now();

  // Test hooks: freeze() pins now() at the current time; advance() moves the pinned time on;
  // resume() returns to the real clock.
  static void freeze();
  static void advance(Duration by);
  static void resume();
  static bool frozen();
};

}  // namespace visage
