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
  ~ModalWait() { ++ended(); }
  ModalWait(const ModalWait&) = delete;
  ModalWait& operator=(const ModalWait&) = delete;

  // How many waits have ended so far in the process; the event loop watches it change.
  static unsigned long endedCount() { return ended(); }

 private:
  static unsigned long& ended() {
    static unsigned long count = 0;
    return count;
  }
};

}  // namespace visage
