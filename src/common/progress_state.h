// The progress line's state for the length of a run (src/common/progress.h).
#pragma once

#include <cstdint>

struct ProgressState {
  bool shown = false;
  int sendFd = -1;       // where the lines go instead of the terminal, -1: nowhere else
  bool active = false;   // between ProgressBegin and ProgressEnd
  bool pending = false;  // something changed since the last draw
  long long lastDrawNs = 0;
  bool everDrawn = false;
  const char* what = "";
  const char* unit = "";
  uint32_t total = 0;
  uint32_t done = 0;
};
