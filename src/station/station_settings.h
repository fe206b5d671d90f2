// Station mode's setting: TXP_JOBS says how many adapters a run over all of
// them programs at once, each in a process of its own.
#pragma once

// Reads TXP_JOBS: unset, empty or "1" keeps the run one adapter at a time; a
// larger number N lets N adapters run at once and "all" every adapter. False,
// with one line on standard error, for any other value. Call once the command
// line is parsed, before anything is printed.
bool StationConfigure();

// The number of adapters that may run at once; 1 for a run in sequence.
int StationJobLimit();
