#pragma once

#include <string>

#include "toolkit/Clock.h"
#include "toolkit/Frame.h"

namespace kvinstaller {

// The full-window page that covers the window while an install changes the user's folders and
// stays up afterwards with the outcome. It takes every click that lands on it. Interface thread
// only.
class InstallPage : public visage::Frame {
 public:
  enum class State { Running = 0, Succeeded = 1, Failed = 2 };

  InstallPage() = default;

  // Enters the running state, stamps its start and makes the page visible.
  void begin();
  // Turns to the success state showing `message`.
  void succeed(const std::string& message);
  // Turns to the failure state showing `error`.
  void fail(const std::string& error);

  // Seconds since the last begin() and since succeed() or fail(), on the monotonic clock.
  double shownSeconds() const;
  float endedSeconds() const;

  State state() const { return state_; }
  // The line under the animation: "Installing..." while running, the error after a failure.
  const std::string& statusText() const { return status; }
  // The success message.
  const std::string& messageText() const { return message; }

  void draw(visage::Canvas& canvas) override;

 private:
  std::string status;
  std::string message;
  State state_ = State::Running;
  visage::Clock::TimePoint begunAt{};
  visage::Clock::TimePoint endedAt{};
};

}  // namespace kvinstaller
