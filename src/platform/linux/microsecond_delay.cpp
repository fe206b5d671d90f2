// A 93C56 needs SK high and low for at least 250 ns each, so the NOVRAM's
// waits are a few microseconds, thousands of them per image. Sleeping that
// briefly costs the timer slack (about 50 us) each time, so short waits spin
// on the clock; long ones sleep to an absolute deadline, which a signal that
// wakes the sleep does not move.
#include "platform/linux/microsecond_delay.h"

#include <time.h>

#include <cerrno>

namespace txplinux {
namespace {

constexpr uint32_t SPIN_BELOW_MICROSECONDS = 200;
constexpr int64_t NANOSECONDS_PER_MICROSECOND = 1000;
constexpr int64_t NANOSECONDS_PER_SECOND = 1000000000;

int64_t Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * NANOSECONDS_PER_SECOND + now.tv_nsec;
}

void SleepUntil(int64_t deadline) {
  timespec until{};
  until.tv_sec = static_cast<time_t>(deadline / NANOSECONDS_PER_SECOND);
  until.tv_nsec = static_cast<long>(deadline % NANOSECONDS_PER_SECOND);
  while (EINTR == clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr)) {
  }
}

}  // namespace

void MicrosecondDelay::Wait(uint32_t microseconds) const {
  if (0 == microseconds) {
    return;
  }
  int64_t deadline = Now() + microseconds * NANOSECONDS_PER_MICROSECOND;
  if (microseconds >= SPIN_BELOW_MICROSECONDS) {
    SleepUntil(deadline);
  }
  while (Now() < deadline) {
  }
}

}  // namespace txplinux
