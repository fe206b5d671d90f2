// Console line input. A prompt's text has no line end of its own, so standard
// output is flushed before waiting for the operator.
#include "common/console.h"

#include <cstdio>

#include "base/stop_request.h"
#include "program_state.h"

namespace {

int EndWithoutLine(int result) {
  LineBuffer[0] = '\0';
  return result;
}

// Whether the stream already holds bytes read ahead (glibc keeps them between
// these two pointers): only when it holds none may a read wait.
bool InputReadAhead(FILE* stream) { return stream->_IO_read_ptr < stream->_IO_read_end; }

// One byte of standard input, or EOF at its end, on an error, or when a stop
// or a signal ends the wait for it. The wait and the stop request are checked
// in one step, so that a stop that comes at any moment ends the wait at once.
int ReadConsoleByte() {
  int fd = fileno(stdin);
  if (fd >= 0 && !InputReadAhead(stdin) && !WaitForInputUnlessStopped(fd)) {
    return EOF;
  }
  return getchar();
}

}  // namespace

// A signal that arrives while the read waits ends the input; the part of a
// line read before it is not taken as an answer.
int ReadConsoleLine() {
  fflush(stdout);
  if (StopWasRequested()) {
    return EndWithoutLine(CONSOLE_INPUT_ENDED);
  }
  int length = 0;
  long count = 0;
  int c = ReadConsoleByte();
  if (EOF == c) {
    return EndWithoutLine(CONSOLE_INPUT_ENDED);
  }
  for (; EOF != c && '\n' != c; c = ReadConsoleByte()) {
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
