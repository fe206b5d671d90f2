// Progress on standard error. The hot paths (one call per flash byte) cost one
// test while progress is off; while it is on, a clock read decides whether the
// line is due.
#include "common/progress.h"

#include <unistd.h>

#include <cstdio>

#include "base/monotonic_clock.h"
#include "base/stop_request.h"
#include "common/run_context.h"
#include "program_state.h"
#include "run_flags.h"
#include "settings/settings.h"

namespace {

constexpr int LINE_SIZE = 100;
constexpr const char* CLEAR_TO_END = "\x1b[K";  // ANSI erase to end of line

// The progress line of the run in progress.
ProgressState& Progress() { return CurrentRun->progress; }

void FormatLine(char* line) {
  ProgressState& progress = Progress();
  if ('\0' == progress.unit[0]) {
    snprintf(line, LINE_SIZE, "%04X: %s %lu of %lu", IoBase, progress.what,
             static_cast<unsigned long>(progress.done), static_cast<unsigned long>(progress.total));
    return;
  }
  unsigned long percent = 0 == progress.total
                              ? 100
                              : static_cast<unsigned long>(100ULL * progress.done / progress.total);
  snprintf(line, LINE_SIZE, "%04X: %s %lu of %lu %s (%lu%%)", IoBase, progress.what,
           static_cast<unsigned long>(progress.done), static_cast<unsigned long>(progress.total),
           progress.unit, percent);
}

// A line sent on ends with a line end, so the reader can take it whole;
// nothing is drawn here, so there is nothing to clear either.
void Send(const char* line) {
  char text[LINE_SIZE + 1];
  int length = snprintf(text, sizeof text, "%s\n", line);
  ssize_t ignored = write(Progress().sendFd, text, static_cast<size_t>(length));
  (void)ignored;
}

// Standard output goes first, so that on a shared terminal the messages
// printed so far stand above the progress line.
void Draw(long long now) {
  ProgressState& progress = Progress();
  char line[LINE_SIZE];
  FormatLine(line);
  progress.pending = false;
  progress.everDrawn = true;
  progress.lastDrawNs = now;
  if (progress.sendFd >= 0) {
    Send(line);
    return;
  }
  fflush(stdout);
  fprintf(stderr, "\r%s%s", line, CLEAR_TO_END);
  fflush(stderr);
  SetStatusLineDrawn(true);
}

void DrawIfDue() {
  long long now = MonotonicNanoseconds();
  if (!Progress().everDrawn || now - Progress().lastDrawNs >= PROGRESS_DRAW_INTERVAL_NS) {
    Draw(now);
  }
}

}  // namespace

bool ProgressConfigure(const txp::Settings& settings) {
  if (!txp::SettingAccepted(settings, "TXP_PROGRESS")) {
    return false;
  }
  switch (settings.progress) {
    case txp::ProgressMode::AUTO:
      Progress().shown = isatty(STDERR_FILENO) && (RunFlags & FLAG_QUIET) == 0;
      break;
    case txp::ProgressMode::ALWAYS:
      Progress().shown = true;
      break;
    case txp::ProgressMode::NEVER:
      Progress().shown = false;
      break;
  }
  return true;
}

bool ProgressShown() { return Progress().shown; }

void ProgressSendTo(int fd) { Progress().sendFd = fd; }

void ProgressForce(bool shown) {
  ProgressState& progress = Progress();
  progress.shown = shown;
  progress.active = false;
  SetStatusLineDrawn(false);
  progress.pending = false;
  progress.everDrawn = false;
}

void ProgressBegin(const char* what, const char* unit, uint32_t total) {
  ProgressState& progress = Progress();
  if (!progress.shown) {
    return;
  }
  progress.active = true;
  progress.what = what;
  progress.unit = unit;
  progress.total = total;
  progress.done = 0;
  progress.pending = true;
}

void ProgressAt(uint32_t done) {
  ProgressState& progress = Progress();
  if (!progress.active) {
    return;
  }
  progress.done = done;
  progress.pending = true;
  DrawIfDue();
}

void ProgressTick() {
  if (Progress().active && Progress().pending) {
    DrawIfDue();
  }
}

void ProgressEnd() {
  ProgressClearLine();
  Progress().active = false;
  Progress().pending = false;
}

void ProgressClearLine() {
  if (!StatusLineDrawn()) {
    return;
  }
  fprintf(stderr, "\r%s", CLEAR_TO_END);
  fflush(stderr);
  SetStatusLineDrawn(false);
  // The next draw shows the state again, even if it has not changed.
  Progress().pending = Progress().active;
}
