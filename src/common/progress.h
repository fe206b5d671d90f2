// Progress of long work on the adapter (sector erases, flash bytes programmed,
// verified or read, NOVRAM words written), shown on standard error as one line
// redrawn in place. Standard output never sees it. It is drawn at most a few
// times a second, so a slow terminal or serial console keeps up, and only when
// ProgressConfigure has turned it on.
#pragma once

#include <cstdint>

#include "base/monotonic_clock.h"

// Four lines a second at most, here and on a station's screen of every adapter.
constexpr int64_t PROGRESS_DRAW_INTERVAL_NS = 250 * NANOSECONDS_PER_MILLISECOND;

namespace txp {
struct Settings;
}

// Chooses whether progress is shown, from the setting TXP_PROGRESS: "auto" (or
// unset) shows it when standard error is a terminal and the run is not quiet,
// "always" and "never" decide alone. Call once the command line is parsed.
// Returns false, with one line on standard error, for any other value.
bool ProgressConfigure(const txp::Settings& settings);
bool ProgressShown();
// While progress is shown, each line that is due goes to fd, ended by a line
// end, instead of being drawn on standard error: a station run's adapter
// hands its progress to the process that draws every adapter's line.
void ProgressSendTo(int fd);
// Shows it from now on whatever the environment says, for tests.
void ProgressForce(bool shown);

// Work of total steps begins, named by what ("programming flash") and counted
// in unit ("bytes"; "" for work counted in items such as sectors or words).
// Nothing is drawn before the first ProgressAt or ProgressTick.
void ProgressBegin(const char* what, const char* unit, uint32_t total);
// done steps are finished; the line is redrawn when it is due.
void ProgressAt(uint32_t done);
// Redraws what is pending when it is due, from inside a long wait.
void ProgressTick();
// The work is over: the line is cleared, leaving the cursor at its start.
void ProgressEnd();
// Clears the line without ending the work, before anything else is printed.
void ProgressClearLine();

// Ends the work on every way out of a pass; the pass may begin its work itself,
// or several pieces of work one after the other.
struct ProgressScope {
  ProgressScope() = default;
  ProgressScope(const char* what, const char* unit, uint32_t total) {
    ProgressBegin(what, unit, total);
  }
  ~ProgressScope() { ProgressEnd(); }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;
};
