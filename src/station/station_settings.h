// Station mode's settings: TXP_JOBS says how many adapters a run over all of
// them programs at once, each in a process of its own; a run that writes a
// trace (TXP_TRACE) keeps to one adapter at a time.
#pragma once

namespace txp {
struct Settings;
}

// Takes TXP_JOBS from the run's settings: unset, empty or "1" keeps the run
// one adapter at a time; a larger number N lets N adapters run at once and
// "all" every adapter. False, with one line on standard error, for any other
// value. Call once the command line is parsed, before anything is printed.
bool StationConfigure(const txp::Settings& settings);

// The number of adapters that may run at once; 1 for a run in sequence.
int StationJobLimit();

// True when the run writes a trace of the platform calls.
bool StationTraceRequested();
