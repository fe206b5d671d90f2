// The one clock that timing in the program reads: it only goes forward, and
// neither the operator setting the date nor NTP stepping it moves it.
#pragma once

#include <cstdint>

constexpr int64_t NANOSECONDS_PER_MICROSECOND = 1000;
constexpr int64_t NANOSECONDS_PER_MILLISECOND = 1000 * NANOSECONDS_PER_MICROSECOND;
constexpr int64_t NANOSECONDS_PER_SECOND = 1000 * NANOSECONDS_PER_MILLISECOND;

// Nanoseconds since an arbitrary start.
int64_t MonotonicNanoseconds();
// Milliseconds since the same start, wrapping: for differences of less than
// about 49 days, as a flash poll's clock takes them.
uint32_t MonotonicMilliseconds();

// Sleeps until MonotonicNanoseconds() reaches deadline. A signal that wakes the
// sleep does not end it: the sleep goes on to the same deadline.
void SleepUntilMonotonic(int64_t deadline);
