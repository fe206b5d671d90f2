// The wall time a timed machine's bus and delays take. A port access on a PC
// holds the processor until the bus cycle ends, so the time is spent here
// rather than slept: the program sees each access take its time, as there.
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/monotonic_clock.h"

namespace txpsim {

class BusClock {
 public:
  // A cycle starts when the one before it has ended, or now if the bus has
  // been idle, and returns when it has ended.
  void Spend(int64_t nanoseconds) {
    int64_t now = MonotonicNanoseconds();
    busyUntil_ = std::max(busyUntil_, now) + nanoseconds;
    while (now < busyUntil_) {
      now = MonotonicNanoseconds();
    }
  }

  // The program's own delay; long ones sleep.
  void Wait(int64_t nanoseconds) {
    if (nanoseconds >= SLEEP_FROM_NANOSECONDS) {
      SleepUntilMonotonic(MonotonicNanoseconds() + nanoseconds);
      return;
    }
    Spend(nanoseconds);
  }

 private:
  static constexpr int64_t SLEEP_FROM_NANOSECONDS = 100 * NANOSECONDS_PER_MICROSECOND;
  int64_t busyUntil_ = 0;
};

}  // namespace txpsim
