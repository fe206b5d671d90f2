// The progress of a station run on standard error: one line per adapter that
// runs (its I/O address, what it does, how far it is), the block redrawn in
// place at most four times a second and cleared before anything else is
// printed and at the end. Drawn only when ProgressShown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace station {

class StationProgress {
 public:
  StationProgress() = default;
  ~StationProgress() { Clear(); }
  StationProgress(const StationProgress&) = delete;
  StationProgress& operator=(const StationProgress&) = delete;

  // The lines to show now; drawn when they changed and a draw is due.
  void Show(const std::vector<std::string>& lines);
  // Takes the block off the terminal, leaving the cursor where it began.
  void Clear();
  // How long until lines shown but not yet drawn may be drawn: -1 when none
  // wait, 0 when they may be drawn now.
  int MillisecondsToNextDraw() const;

 private:
  void Draw();

  std::vector<std::string> lines_;
  size_t drawnLines_ = 0;
  bool changed_ = false;
  int64_t lastDrawNs_ = 0;
};

}  // namespace station
