#pragma once

#include <functional>

#include "toolkit/ApplicationWindow.h"
#include "toolkit/EventTimer.h"

// Header only: it needs the toolkit, which the support library does not link.
namespace kvtest {

// Drives a real window's event loop from inside it: runs `step` at every firing until it returns
// true, then goes on watching until the loop ends by itself. Gives up (and hides the window, which
// ends the loop) after many firings, so that a broken window fails the test instead of hanging
// it, also when what the last step asked for never comes.
class LoopScenario : public visage::EventTimer {
 public:
  LoopScenario(visage::ApplicationWindow& window, std::function<bool()> step)
      : window_(window), step_(std::move(step)) {
    startTimer(10);
  }
  void timerCallback() override {
    if (!stepsDone_)
      stepsDone_ = step_();
    if (++firings_ > 1500) {
      gaveUp = true;
      stopTimer();
      window_.hide();
    }
  }
  bool gaveUp = false;

 private:
  visage::ApplicationWindow& window_;
  std::function<bool()> step_;
  bool stepsDone_ = false;
  int firings_ = 0;
};

}  // namespace kvtest
