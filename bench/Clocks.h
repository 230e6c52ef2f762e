#pragma once

#include <time.h>

// The clocks the benchmarks read.
namespace kvbench {

// Seconds on `clock`: CLOCK_THREAD_CPUTIME_ID for the calling thread's processor time,
// CLOCK_MONOTONIC for the wall.
inline double clockSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The processor time of the whole process, all its threads together.
inline double cpuSeconds() { return clockSeconds(CLOCK_PROCESS_CPUTIME_ID); }

}  // namespace kvbench
