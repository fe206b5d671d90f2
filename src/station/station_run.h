// Station mode: a run over all adapters that programs several of them at
// once (TXP_JOBS), each adapter in a process of its own forked after
// discovery, so that no two threads ever share the program-wide state. The
// console dialogue comes first; each adapter's standard output is printed
// whole, in table order, so that a run in which every adapter succeeds prints
// what a run in sequence prints. Unlike a run in sequence, a failing adapter
// does not stop the others: every adapter started runs to its end.
#pragma once

#include <cstdint>

// True when the run over all adapters is to be a station run: TXP_JOBS asks
// for it, there is more than one adapter, and the operation writes no file
// shared by the adapters (the save files) and no trace.
bool StationRunApplies();

// Runs the operation on every adapter, up to StationJobLimit at once; returns
// the status of the first adapter in table order that failed, or STATUS_OK.
// After the run, the summary on standard error gives each adapter's row, as
// after a run in sequence, filled from what each adapter's process handed
// back. A stop request reaches every adapter's process and starts no new one.
uint16_t RunStation();
