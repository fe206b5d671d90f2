// Messages that a quiet run (/Q) suppresses. The run log keeps them whether
// they were printed or not, and a progress line is cleared before one shows.
#include "common/messages.h"

#include <cstdarg>
#include <cstdio>

#include "common/operation_record.h"
#include "common/progress.h"
#include "program_state.h"
#include "run_flags.h"

namespace {

constexpr int RECORDED_MESSAGE_SIZE = 512;

__attribute__((format(printf, 1, 0))) void RecordFormatted(const char* format, va_list arguments) {
  char text[RECORDED_MESSAGE_SIZE];
  int length = vsnprintf(text, sizeof text, format, arguments);
  if (length >= static_cast<int>(sizeof text)) {
    length = static_cast<int>(sizeof text) - 1;
  }
  RecordMessage(text, length);
}

}  // namespace

void Say(const char* format, ...) {
  va_list arguments;
  if (CurrentOperation.recording) {
    va_start(arguments, format);
    RecordFormatted(format, arguments);
    va_end(arguments);
  }
  if ((RunFlags & FLAG_QUIET) != 0) {
    return;
  }
  ProgressClearLine();
  va_start(arguments, format);
  vprintf(format, arguments);
  va_end(arguments);
}
