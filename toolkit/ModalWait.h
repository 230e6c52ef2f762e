#pragma once

namespace visage {

// Marks the time that the interface thread spends inside a dialog of another program (a desktop
// folder dialog, say), opened from a timer or an event handler. The application's windows take no
// input meanwhile, as behind any modal dialog: whatever the user clicked, moved or typed on them
// while the dialog was up is dropped when the event loop goes on, instead of all running at once
// afterwards. Interface thread only.
class ModalWait {
 public:
  ModalWait() = default;
  ~ModalWait() { ++state().ended; }
  ModalWait(const ModalWait&) = delete;
  ModalWait& operator=(const ModalWait&) = delete;

  // Readable once the application has been asked to stop: the stop descriptor of the event loop
  // that runs the wait (ApplicationWindow::setStopDescriptor), or -1. A wait that can be cut short
  // watches it too and ends early; the loop then ends as on a close request. Never read from it:
  // the loop must still find it readable.
  int stopDescriptor() const { return state().stopDescriptor; }

  // How many waits have ended so far in the process; the event loop watches it change.
  static unsigned long endedCount() { return state().ended; }

  // For the event loop: the descriptor that ends it, while it runs (-1: none). Returns the one
  // it replaces, for the loop to put back when it ends.
  static int exchangeStopDescriptor(int fd) {
    const int previous = state().stopDescriptor;
    state().stopDescriptor = fd;
    return previous;
  }

 private:
  struct State {
    unsigned long ended = 0;
    int stopDescriptor = -1;
  };
  static State& state() {
    static State process;
    return process;
  }
};

}  // namespace visage
