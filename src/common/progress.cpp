// Progress on standard error. The hot paths (one call per flash byte) cost one
// test while progress is off; while it is on, a clock read decides whether the
// line is due.
#include "common/progress.h"

#include <unistd.h>

#include <cstdio>

#include "base/monotonic_clock.h"
#include "base/stop_request.h"
#include "program_state.h"
#include "run_flags.h"
#include "settings/settings.h"

namespace {

constexpr int LINE_SIZE = 100;
constexpr const char* CLEAR_TO_END = "\x1b[K";  // ANSI erase to end of line

bool Shown = false;
int SendFd = -1;       // where the lines go instead of the terminal, -1: nowhere else
bool Active = false;   // between ProgressBegin and ProgressEnd
bool Pending = false;  // something changed since the last draw
long long LastDrawNs = 0;
bool EverDrawn = false;
const char* What = "";
const char* Unit = "";
uint32_t Total = 0;
uint32_t Done = 0;

void FormatLine(char* line) {
  if ('\0' == Unit[0]) {
    snprintf(line, LINE_SIZE, "%04X: %s %lu of %lu", IoBase, What, static_cast<unsigned long>(Done),
             static_cast<unsigned long>(Total));
    return;
  }
  unsigned long percent = 0 == Total ? 100 : static_cast<unsigned long>(100ULL * Done / Total);
  snprintf(line, LINE_SIZE, "%04X: %s %lu of %lu %s (%lu%%)", IoBase, What,
           static_cast<unsigned long>(Done), static_cast<unsigned long>(Total), Unit, percent);
}

// A line sent on ends with a line end, so the reader can take it whole;
// nothing is drawn here, so there is nothing to clear either.
void Send(const char* line) {
  char text[LINE_SIZE + 1];
  int length = snprintf(text, sizeof text, "%s\n", line);
  ssize_t ignored = write(SendFd, text, static_cast<size_t>(length));
  (void)ignored;
}

// Standard output goes first, so that on a shared terminal the messages
// printed so far stand above the progress line.
void Draw(long long now) {
  char line[LINE_SIZE];
  FormatLine(line);
  Pending = false;
  EverDrawn = true;
  LastDrawNs = now;
  if (SendFd >= 0) {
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
  if (!EverDrawn || now - LastDrawNs >= PROGRESS_DRAW_INTERVAL_NS) {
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
      Shown = isatty(STDERR_FILENO) && (RunFlags & FLAG_QUIET) == 0;
      break;
    case txp::ProgressMode::ALWAYS:
      Shown = true;
      break;
    case txp::ProgressMode::NEVER:
      Shown = false;
      break;
  }
  return true;
}

bool ProgressShown() { return Shown; }

void ProgressSendTo(int fd) { SendFd = fd; }

void ProgressForce(bool shown) {
  Shown = shown;
  Active = false;
  SetStatusLineDrawn(false);
  Pending = false;
  EverDrawn = false;
}

void ProgressBegin(const char* what, const char* unit, uint32_t total) {
  if (!Shown) {
    return;
  }
  Active = true;
  What = what;
  Unit = unit;
  Total = total;
  Done = 0;
  Pending = true;
}

void ProgressAt(uint32_t done) {
  if (!Active) {
    return;
  }
  Done = done;
  Pending = true;
  DrawIfDue();
}

void ProgressTick() {
  if (Active && Pending) {
    DrawIfDue();
  }
}

void ProgressEnd() {
  ProgressClearLine();
  Active = false;
  Pending = false;
}

void ProgressClearLine() {
  if (!StatusLineDrawn()) {
    return;
  }
  fprintf(stderr, "\r%s", CLEAR_TO_END);
  fflush(stderr);
  SetStatusLineDrawn(false);
  // The next draw shows the state again, even if it has not changed.
  Pending = Active;
}
