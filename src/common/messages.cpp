// Messages that a quiet run (/Q) suppresses. The run log keeps them whether
// they were printed or not, and a progress line is cleared before one shows.
#include "common/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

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

// Keeps the message for the run log and says whether it is to be printed;
// the progress line is cleared first when it is.
__attribute__((format(printf, 1, 0))) bool KeptAndShown(const char* format, va_list arguments) {
  if (CurrentRecord().recording) {
    va_list kept;
    va_copy(kept, arguments);
    RecordFormatted(format, kept);
    va_end(kept);
  }
  if ((RunFlags & FLAG_QUIET) != 0) {
    return false;
  }
  ProgressClearLine();
  return true;
}

}  // namespace

void Say(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  if (KeptAndShown(format, arguments)) {
    vprintf(format, arguments);
  }
  va_end(arguments);
}

void Warn(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  if (KeptAndShown(format, arguments)) {
    fflush(stdout);
    // Line ends that lead the text come before the name, as they end the line
    // standard output left open.
    for (; '\n' == *format; ++format) {
      fputc('\n', stderr);
    }
    fputs("txpflash: ", stderr);
    vfprintf(stderr, format, arguments);
  }
  va_end(arguments);
}

void EscapeChipBytes(const uint8_t* bytes, int length, char* text, int size) {
  int used = 0;
  text[0] = '\0';
  for (int i = 0; i < length; ++i) {
    char piece[8];
    if (bytes[i] >= 0x20 && bytes[i] < 0x7F) {
      snprintf(piece, sizeof piece, "%c", bytes[i]);
    } else {
      snprintf(piece, sizeof piece, "\\x%02X", bytes[i]);
    }
    int pieceLength = static_cast<int>(strlen(piece));
    if (used + pieceLength >= size) {
      return;
    }
    memcpy(text + used, piece, static_cast<size_t>(pieceLength) + 1);
    used += pieceLength;
  }
}
