// Console line input. A prompt's text has no line end of its own, so standard
// output is flushed before waiting for the operator.
#include "common/console.h"

#include <cstdio>

#include "common/stop_request.h"
#include "program_state.h"

namespace {

int EndWithoutLine(int result) {
  LineBuffer[0] = '\0';
  return result;
}

}  // namespace

// A signal that arrives while the read waits makes getchar return EOF; the
// part of a line read before it is not taken as an answer.
int ReadConsoleLine() {
  fflush(stdout);
  if (StopWasRequested()) {
    return EndWithoutLine(CONSOLE_INPUT_ENDED);
  }
  int length = 0;
  long count = 0;
  int c = getchar();
  if (EOF == c) {
    return EndWithoutLine(CONSOLE_INPUT_ENDED);
  }
  for (; EOF != c && '\n' != c; c = getchar()) {
    if (StopWasRequested()) {
      return EndWithoutLine(CONSOLE_INPUT_ENDED);
    }
    if (CONSOLE_LINE_LIMIT < ++count) {
      return EndWithoutLine(CONSOLE_LINE_TOO_LONG);
    }
    if (length < LINE_BUFFER_SIZE - 1) {
      LineBuffer[length++] = static_cast<char>(c);
    }
  }
  if (StopWasRequested()) {
    return EndWithoutLine(CONSOLE_INPUT_ENDED);
  }
  if (length > 0 && '\r' == LineBuffer[length - 1]) {
    --length;
  }
  LineBuffer[length] = '\0';
  return CONSOLE_LINE_READ;
}
