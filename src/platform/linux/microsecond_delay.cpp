// A 93C56 needs SK high and low for at least 250 ns each, so the NOVRAM's
// waits are a few microseconds, thousands of them per image. Sleeping that
// briefly costs the timer slack (about 50 us) each time, so short waits spin
// on the clock; long ones sleep to an absolute deadline, which a signal that
// wakes the sleep does not move.
#include "platform/linux/microsecond_delay.h"

#include "base/monotonic_clock.h"

namespace txplinux {
namespace {

constexpr uint32_t SPIN_BELOW_MICROSECONDS = 200;

}  // namespace

void MicrosecondDelay::Wait(uint32_t microseconds) const {
  if (0 == microseconds) {
    return;
  }
  int64_t deadline = MonotonicNanoseconds() + microseconds * NANOSECONDS_PER_MICROSECOND;
  if (microseconds >= SPIN_BELOW_MICROSECONDS) {
    SleepUntilMonotonic(deadline);
  }
  while (MonotonicNanoseconds() < deadline) {
  }
}

}  // namespace txplinux
