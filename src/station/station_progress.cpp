#include "station/station_progress.h"

#include <cstdio>

#include "common/progress.h"

namespace station {
namespace {

constexpr const char* CLEAR_TO_END_OF_LINE = "\x1b[K";
constexpr const char* CLEAR_TO_END_OF_SCREEN = "\x1b[J";

// The cursor back to the start of a block of count lines drawn above it.
std::string UpOver(size_t count) {
  if (0 == count) {
    return "";
  }
  return "\x1b[" + std::to_string(count) + "A\r";
}

}  // namespace

void StationProgress::Show(const std::vector<std::string>& lines) {
  if (!ProgressShown()) {
    return;
  }
  if (lines != lines_) {
    lines_ = lines;
    changed_ = true;
  }
  if (changed_ && MonotonicNanoseconds() - lastDrawNs_ >= PROGRESS_DRAW_INTERVAL_NS) {
    Draw();
  }
}

// Standard output goes first, so that on a shared terminal the messages
// printed so far stand above the block.
void StationProgress::Draw() {
  std::string text = UpOver(drawnLines_) + CLEAR_TO_END_OF_SCREEN;
  for (const std::string& line : lines_) {
    text += line + CLEAR_TO_END_OF_LINE + "\n";
  }
  fflush(stdout);
  fputs(text.c_str(), stderr);
  fflush(stderr);
  drawnLines_ = lines_.size();
  changed_ = false;
  lastDrawNs_ = MonotonicNanoseconds();
}

int StationProgress::MillisecondsToNextDraw() const {
  if (!changed_ || !ProgressShown()) {
    return -1;
  }
  int64_t wait = lastDrawNs_ + PROGRESS_DRAW_INTERVAL_NS - MonotonicNanoseconds();
  return wait <= 0 ? 0
                   : static_cast<int>((wait + NANOSECONDS_PER_MILLISECOND - 1) /
                                      NANOSECONDS_PER_MILLISECOND);
}

void StationProgress::Clear() {
  if (0 == drawnLines_) {
    return;
  }
  fputs((UpOver(drawnLines_) + CLEAR_TO_END_OF_SCREEN).c_str(), stderr);
  fflush(stderr);
  drawnLines_ = 0;
  // The next Show draws the block again, even if nothing has changed.
  changed_ = !lines_.empty();
}

}  // namespace station
