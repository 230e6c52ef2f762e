#pragma once

#include "platform/UniqueFd.h"

namespace kvinstaller {

// Turns SIGTERM, SIGINT and SIGHUP (a session that ends, Ctrl+C in a terminal) into a readable
// descriptor for the event loop, so that the program ends as when its window is closed: a
// running install job is waited for, the payload folder removed, and the exit status is 0.
// Without it the default action killed the process and left the payload folder behind.
//
// A signal that the process was started with ignored (nohup) stays ignored.
//
// One instance, made first thing in main and kept until main returns. Its handlers stay
// installed after it goes and then do nothing: a late signal must not cut short the removal of
// the folders at exit.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Readable once one of the signals has come; -1 when the pipe could not be made.
  int descriptor() const { return readEnd.get(); }

 private:
  platform::UniqueFd readEnd;
  platform::UniqueFd writeEnd;
};

}  // namespace kvinstaller
