// Console line input. A prompt's text has no line end of its own, so standard
// output is flushed before waiting for the operator.
#include "common/console.h"

#include <cstdio>

#include "common/stop_request.h"
#include "program_state.h"

bool ReadConsoleLine() {
  fflush(stdout);
  if (StopWasRequested()) {
    LineBuffer[0] = '\0';
    return false;
  }
  int length = 0;
  int c = getchar();
  if (EOF == c) {
    LineBuffer[0] = '\0';
    return false;
  }
  while (EOF != c && '\n' != c) {
    if (length < LINE_BUFFER_SIZE - 1) {
      LineBuffer[length++] = static_cast<char>(c);
    }
    c = getchar();
  }
  if (length > 0 && '\r' == LineBuffer[length - 1]) {
    --length;
  }
  LineBuffer[length] = '\0';
  return true;
}
