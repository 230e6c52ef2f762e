#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "toolkit/Clock.h"

namespace visage {

// A value that eases between a source and a destination over a fixed time, advanced only when
// update() is called (at draws), so a resting animation costs nothing. Towards the destination it
// eases out with a sine, back towards the source it eases in with a sine on the reversed progress;
// both give source + (destination - source) × sin(t × π / 2) for the progress t, so a reversal
// halfway continues from where the value stood. Times are whole milliseconds of Clock.
template <typename T>
class Animation {
  static_assert(std::is_floating_point_v<T>, "Animation eases floating-point values");

 public:
  explicit Animation(int milliseconds = 150, T source = T(0), T destination = T(1))
      : milliseconds_(milliseconds), source_(source), destination_(destination) {}

  // Sets the direction (true: towards the destination) and restarts the clock from now; the
  // progress stays where it is.
  void target(bool toDestination) {
    targeting_ = toDestination;
    lastUpdateMs_ = nowMs();
  }
  bool isTargeting() const { return targeting_; }

  // Advances the progress by the time since the last update (or target), then returns value().
  T update() {
    const std::int64_t now = nowMs();
    const float step = static_cast<float>(now - lastUpdateMs_) / static_cast<float>(milliseconds_);
    lastUpdateMs_ = now;
    if (targeting_)
      progress_ = std::min(progress_ + step, 1.0f);
    else
      progress_ = std::max(progress_ - step, 0.0f);
    return value();
  }

  T value() const {
    constexpr float kPi = 3.14159265358979323846f;
    const float eased = std::sin(progress_ * kPi / 2.0f);
    return source_ + (destination_ - source_) * static_cast<T>(eased);
  }
  // Still moving: not yet at the end it is heading for.
  bool isAnimating() const { return targeting_ ? progress_ < 1.0f : progress_ > 0.0f; }

  float progress() const { return progress_; }
  std::int64_t lastUpdateMs() const { return lastUpdateMs_; }
  int milliseconds() const { return milliseconds_; }

  static std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
  }

 private:
  int milliseconds_;
  T source_;
  T destination_;
  bool targeting_ = false;
  float progress_ = 0.0f;
  std::int64_t lastUpdateMs_ = 0;
};

}  // namespace visage
