// The field-definition and value file readers. A field line names a field, then
// a minus sign and its mask or a double quote and its length in bytes, then an
// equals sign and free text; a value line gives, after its equals sign, a
// decimal number or a double-quoted string of up to four bytes.
#include "nvdef/definition_file.h"

#include <cstring>

#include "base/stop_request.h"
#include "common/dos_file.h"
#include "common/messages.h"
#include "common/operation_record.h"
#include "program_state.h"

namespace {

constexpr int MAX_LINE_LENGTH = LINE_BUFFER_SIZE - 1;  // characters before the line end
constexpr char COMMENT_MARK = ';';
constexpr char NUMERIC_MARK = '-';
constexpr char STRING_MARK = '"';  // also the string value's quotes
constexpr char EQUALS_SIGN = '=';
constexpr uint32_t STRING_MAX_BYTES = 4;  // a string field is at most 32 bits wide
constexpr int BITS_PER_BYTE = 8;
constexpr int NO_CHARACTER = -1;
// Blank and comment lines are echoed whole into a save file; no definition
// file written by hand has one this long.
constexpr long SKIPPED_LINE_LIMIT = 65536;

// One line as read: its first MAX_LINE_LENGTH characters are in LineBuffer.
struct SourceLine {
  int length;     // characters in LineBuffer
  bool tooLong;   // the line went on past LineBuffer
  int firstMark;  // first character that is not white space, or NO_CHARACTER
  fpos_t start;   // where the line begins, for echoing a long one
  bool startKnown;
  bool unbounded;  // a blank or comment line that went past SKIPPED_LINE_LIMIT
};

bool IsWhiteSpace(int c) { return ('\t' <= c && '\r' >= c) || ' ' == c; }

bool IsDigit(int c) { return '0' <= c && '9' >= c; }

// Results of ReadSourceLine.
constexpr int LINE_READ = 0;
constexpr int LINE_NONE = 1;     // the end of the file: not even an empty line is left
constexpr int LINE_STOPPED = 2;  // a stop was requested while the line was read

// The cut text's length: it may hold NUL bytes, which a C-string call would
// take for its end.
int cutTextLength = 0;

// Reads a line up to its end, but no further than a field or value line can
// be used: such a line is refused once it is too long, and a blank or comment
// line once it passes SKIPPED_LINE_LIMIT, so that no line is read without
// bound. A stop request ends the read between two characters.
int ReadSourceLine(FILE* file, SourceLine* line) {
  line->startKnown = 0 == fgetpos(file, &line->start);
  line->length = 0;
  line->tooLong = false;
  line->unbounded = false;
  line->firstMark = NO_CHARACTER;
  int c = ReadDosChar(file);
  if (EOF == c) {
    return LINE_NONE;
  }
  long count = 0;
  for (; EOF != c && '\n' != c; c = ReadDosChar(file)) {
    if (StopWasRequested()) {
      return LINE_STOPPED;
    }
    if (NO_CHARACTER == line->firstMark && !IsWhiteSpace(c)) {
      line->firstMark = c;
    }
    if (line->length < MAX_LINE_LENGTH) {
      LineBuffer[line->length++] = static_cast<char>(c);
    } else {
      line->tooLong = true;
    }
    ++count;
    bool skipped = NO_CHARACTER == line->firstMark || COMMENT_MARK == line->firstMark;
    if (line->tooLong && (!skipped || SKIPPED_LINE_LIMIT < count)) {
      line->unbounded = skipped;
      break;
    }
  }
  LineBuffer[line->length] = '\0';
  return LINE_READ;
}

bool IsSkippedLine(const SourceLine& line) {
  return !line.unbounded && (NO_CHARACTER == line.firstMark || COMMENT_MARK == line.firstMark);
}

// A long line is read again from its start, so that it is echoed whole.
void EchoLine(FILE* file, const SourceLine& line, FILE* echo) {
  if (nullptr == echo) {
    return;
  }
  if (line.tooLong && line.startKnown && 0 == fsetpos(file, &line.start)) {
    for (int c = ReadDosChar(file); EOF != c && '\n' != c; c = ReadDosChar(file)) {
      fputc(c, echo);
    }
  } else {
    fwrite(LineBuffer, 1, static_cast<size_t>(line.length), echo);
  }
  fputs("\r\n", echo);
}

// Reads up to the next field or value line, counting every line in *lineNumber.
// False at the end of the file, at a line too long (refused), or at a stop
// request (status 1, nothing printed: the run says why it ends).
bool ReadNextSourceLine(FILE* file, FILE* echo, uint16_t* lineNumber, SourceLine* line) {
  for (;;) {
    int read = ReadSourceLine(file, line);
    if (LINE_STOPPED == read || (LINE_READ == read && StopWasRequested())) {
      status = STATUS_FAILED;
      return false;
    }
    if (LINE_NONE == read) {
      return false;
    }
    ++*lineNumber;
    if (IsSkippedLine(*line)) {
      EchoLine(file, *line, echo);
      continue;
    }
    if (line->tooLong) {
      Say("\nSource %d too long. Line exceeds 100 characters\n", *lineNumber);
      RecordFailure(FAILURE_FILE_REFUSED);
      status = STATUS_FAILED;
      return false;
    }
    return true;
  }
}

int SkipUntil(int place, int length, char wanted) {
  while (place < length && wanted != LineBuffer[place]) {
    ++place;
  }
  return place;
}

int SkipToDigit(int place, int length) {
  while (place < length && !IsDigit(LineBuffer[place])) {
    ++place;
  }
  return place;
}

// The run of digits at place, modulo 2^32 as unsigned arithmetic wraps.
uint32_t DecimalAt(int place, int length) {
  uint32_t number = 0;
  for (; place < length && IsDigit(LineBuffer[place]); ++place) {
    number = number * 10 + static_cast<uint32_t>(LineBuffer[place] - '0');
  }
  return number;
}

int SkipToMarker(int place, int length) {
  while (place < length && STRING_MARK != LineBuffer[place] && NUMERIC_MARK != LineBuffer[place]) {
    ++place;
  }
  return place;
}

uint32_t StringMask(uint32_t lengthInBytes) {
  if (lengthInBytes >= STRING_MAX_BYTES) {
    return 0xFFFFFFFFu;
  }
  return (1u << (BITS_PER_BYTE * lengthInBytes)) - 1;
}

// The characters between the quotes, the first one the lowest byte; false when
// either quote is missing.
bool StringValueAt(int place, int length, uint32_t* value) {
  place = SkipUntil(place, length, STRING_MARK);
  if (place == length) {
    return false;
  }
  *value = 0;
  uint32_t byteIndex = 0;
  for (++place; place < length && STRING_MARK != LineBuffer[place]; ++place, ++byteIndex) {
    if (byteIndex < STRING_MAX_BYTES) {
      *value |= static_cast<uint32_t>(static_cast<uint8_t>(LineBuffer[place]))
                << (BITS_PER_BYTE * byteIndex);
    }
  }
  return place < length;
}

bool NumericValueAt(int place, int length, uint32_t* value) {
  place = SkipToDigit(place, length);
  if (place == length) {
    return false;
  }
  *value = DecimalAt(place, length);
  return true;
}

}  // namespace

void RefuseSourceLine(uint16_t lineNumber) {
  Say("\nInvalid source line number %d.\n", lineNumber);
  RecordFailure(FAILURE_FILE_REFUSED);
  status = STATUS_FAILED;
}

bool ReadDefinitionLine(FILE* echo, uint32_t* mask) {
  FieldIsString = false;
  SourceLine line;
  if (nullptr == DefinitionFile ||
      !ReadNextSourceLine(DefinitionFile, echo, &DefinitionLineNumber, &line)) {
    return false;
  }
  int marker = SkipToMarker(0, line.length);
  FieldIsString = marker < line.length && STRING_MARK == LineBuffer[marker];
  int digits = SkipToDigit(marker, line.length);
  uint32_t number = DecimalAt(digits, line.length);
  int equalsSign = SkipUntil(digits, line.length, EQUALS_SIGN);
  cutTextLength = line.length;
  if (equalsSign < line.length) {
    cutTextLength = equalsSign + 1;
    LineBuffer[cutTextLength] = '\0';
  }
  if (0 == number) {
    RefuseSourceLine(DefinitionLineNumber);
    return false;
  }
  *mask = FieldIsString ? StringMask(number) : number;
  return true;
}

bool ReadValueLine(FILE* valueFile, uint32_t* value) {
  SourceLine line;
  if (!ReadNextSourceLine(valueFile, nullptr, &ValueLineNumber, &line)) {
    return false;
  }
  int equalsSign = SkipUntil(0, line.length, EQUALS_SIGN);
  bool found = FieldIsString ? StringValueAt(equalsSign, line.length, value)
                             : NumericValueAt(equalsSign, line.length, value);
  if (!found) {
    RefuseSourceLine(ValueLineNumber);
    return false;
  }
  return true;
}

// A line kept whole cannot end in an equals sign: one there would follow the
// mask's digits and the line would have been cut at it.
bool FieldLineHasEqualsSign() {
  return cutTextLength > 0 && EQUALS_SIGN == LineBuffer[cutTextLength - 1];
}

int CutTextLength() { return cutTextLength; }

void RewindDefinitionFile() {
  cutTextLength = 0;
  if (nullptr != DefinitionFile) {
    rewind(DefinitionFile);
  }
  DefinitionLineNumber = 0;
}
