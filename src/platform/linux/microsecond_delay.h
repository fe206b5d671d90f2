// Real delays in microseconds, timed by the kernel's monotonic clock, for the
// waits the NOVRAM protocol puts between its line changes.
#pragma once

#include <cstdint>

namespace txplinux {

class MicrosecondDelay {
 public:
  // Returns no sooner than the given time after the call, and a short wait
  // only a clock read later; a signal does not cut a wait short.
  void Wait(uint32_t microseconds) const;
};

}  // namespace txplinux
