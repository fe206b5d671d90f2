// The run log of a programming station: with TXP_LOG naming a file, every
// operation on an adapter appends two JSON objects, each on one line: a begin
// line before the adapter is first touched, and an end line saying what the
// operation read and used, what the chips hold, what it printed and how it
// ended. The two share the run's id and the adapter's I/O address, so that a
// begin line without its end names an adapter a power cut interrupted. Each
// line is one write to a file opened for appending, flushed to the disk before
// the run goes on.
#pragma once

#include <cstdint>
#include <ctime>

#include "control/run_summary.h"

namespace txp {
struct Settings;
}

// Opens the log when the settings name one (TXP_LOG), and picks the run's id.
// False, with one line on standard error, when it cannot be opened: the run
// then ends before any adapter is touched.
bool RunLogOpen(const txp::Settings& settings);
void RunLogClose();
// Whether the run keeps a log.
bool RunLogIsOpen();

// Starts recording the operation on the current adapter (the adapter of the
// run's context), whether a log is kept or not: the run's summary reads it too.
void RunLogBeginOperation();
// Appends the begin line. False, with one line on standard error, when it
// could not be written whole: the adapter must then not be touched.
bool RunLogWriteBegin();
// Appends the operation's end line; row is the operation's outcome. False,
// with one line on standard error, when it could not be written whole: no
// further adapter may then be started.
bool RunLogEndOperation(const SummaryRow& row);

// What a station knows of an adapter whose own process ended before it wrote
// its end line: when it was started, how it ended (a signal, or an exit
// status), and what its flash pass had reached.
struct LostAdapter {
  timespec started;     // wall clock
  int64_t startedTick;  // monotonic
  bool gen2;
  int signalNumber;  // 0 when it exited
  int exitStatus;
  bool eraseSent;  // the flash may no longer hold what it held
  bool verified;   // the flash verified before the process ended
};

// Appends that adapter's end line in its place: every field its process
// would have read null, its failure what the station saw. False, with one
// line on standard error, when it could not be written whole.
bool RunLogEndOfLostAdapter(const SummaryRow& row, const LostAdapter& lost);
