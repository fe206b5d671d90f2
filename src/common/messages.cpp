// Messages that a quiet run (/Q) suppresses.
#include "common/messages.h"

#include <cstdarg>
#include <cstdio>

#include "program_state.h"
#include "run_flags.h"

void Say(const char* format, ...) {
  if ((RunFlags & FLAG_QUIET) != 0) {
    return;
  }
  va_list arguments;
  va_start(arguments, format);
  vprintf(format, arguments);
  va_end(arguments);
}
