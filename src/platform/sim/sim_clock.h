// The time a timed machine keeps. On the wall clock (CLOCK_MONOTONIC) a port
// access holds the processor until its bus cycle ends, as on a PC, and the
// chips' operations last their time as people see it. On the virtual clock
// time moves only when the bus or the program spends it, or a test steps it
// (as QEMU's virtual clock and qtest's clock_step do), so a timed run makes
// the same accesses however loaded the machine is, and nothing sleeps.
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/monotonic_clock.h"

namespace txpsim {

class SimClock {
 public:
  virtual ~SimClock() = default;
  // Nanoseconds since an arbitrary start.
  virtual int64_t Now() const = 0;
  // A bus cycle: it starts when the one before it has ended, or now if the
  // bus has been idle, and returns when it has ended.
  virtual void Spend(int64_t nanoseconds) = 0;
  // The program's own delay.
  virtual void Wait(int64_t nanoseconds) = 0;
};

class WallClock final : public SimClock {
 public:
  int64_t Now() const override { return MonotonicNanoseconds(); }
  void Spend(int64_t nanoseconds) override {
    int64_t now = MonotonicNanoseconds();
    busyUntil_ = std::max(busyUntil_, now) + nanoseconds;
    while (now < busyUntil_) {
      now = MonotonicNanoseconds();
    }
  }
  // Long delays sleep; short ones are spent as bus time, as a PC's delay loop is.
  void Wait(int64_t nanoseconds) override {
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

class VirtualClock final : public SimClock {
 public:
  int64_t Now() const override { return now_; }
  void Spend(int64_t nanoseconds) override { now_ += nanoseconds; }
  void Wait(int64_t nanoseconds) override { now_ += nanoseconds; }
  // Time passing with nothing on the bus, as a test lets it.
  void Step(int64_t nanoseconds) { now_ += nanoseconds; }

 private:
  int64_t now_ = 0;
};

}  // namespace txpsim
