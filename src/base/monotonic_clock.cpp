#include "base/monotonic_clock.h"

#include <time.h>

#include <cerrno>

int64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * NANOSECONDS_PER_SECOND + now.tv_nsec;
}

uint32_t MonotonicMilliseconds() {
  return static_cast<uint32_t>(MonotonicNanoseconds() / NANOSECONDS_PER_MILLISECOND);
}

void SleepUntilMonotonic(int64_t deadline) {
  timespec until{};
  until.tv_sec = static_cast<time_t>(deadline / NANOSECONDS_PER_SECOND);
  until.tv_nsec = static_cast<long>(deadline % NANOSECONDS_PER_SECOND);
  while (EINTR == clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr)) {
  }
}
