// The field-definition and value file readers. A field line names a field, then
// a minus sign and its mask or a double quote and its length in bytes, then an
// equals sign and free text; a value line gives, after its equals sign, a
// decimal number or a double-quoted string of up to four bytes.
#include "nvdef/definition_file.h"

#include <cstring>

#include "common/dos_file.h"
#include "common/messages.h"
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

// One line as read: its first MAX_LINE_LENGTH characters are in LineBuffer.
struct SourceLine {
  int length;     // characters in LineBuffer
  bool tooLong;   // the line went on past LineBuffer
  int firstMark;  // first character that is not white space, or NO_CHARACTER
  fpos_t start;   // where the line begins, for echoing a long one
  bool startKnown;
};

bool IsWhiteSpace(int c) { return ('\t' <= c && '\r' >= c) || ' ' == c; }

bool IsDigit(int c) { return '0' <= c && '9' >= c; }

// False at the end of the file, when not even an empty line is left.
bool ReadSourceLine(FILE* file, SourceLine* line) {
  line->startKnown = 0 == fgetpos(file, &line->start);
  line->length = 0;
  line->tooLong = false;
  line->firstMark = NO_CHARACTER;
  int c = ReadDosChar(file);
  if (EOF == c) {
    return false;
  }
  for (; EOF != c && '\n' != c; c = ReadDosChar(file)) {
    if (NO_CHARACTER == line->firstMark && !IsWhiteSpace(c)) {
      line->firstMark = c;
    }
    if (line->length < MAX_LINE_LENGTH) {
      LineBuffer[line->length++] = static_cast<char>(c);
    } else {
      line->tooLong = true;
    }
  }
  LineBuffer[line->length] = '\0';
  return true;
}

bool IsSkippedLine(const SourceLine& line) {
  return NO_CHARACTER == line.firstMark || COMMENT_MARK == line.firstMark;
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
// False at the end of the file, or at a line too long (refused).
bool ReadNextSourceLine(FILE* file, FILE* echo, uint16_t* lineNumber, SourceLine* line) {
  while (ReadSourceLine(file, line)) {
    ++*lineNumber;
    if (IsSkippedLine(*line)) {
      EchoLine(file, *line, echo);
      continue;
    }
    if (line->tooLong) {
      Say("\nSource %d too long. Line exceeds 100 characters\n", *lineNumber);
      status = STATUS_FAILED;
      return false;
    }
    return true;
  }
  return false;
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
  if (equalsSign < line.length) {
    LineBuffer[equalsSign + 1] = '\0';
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
  size_t length = strlen(LineBuffer);
  return length > 0 && EQUALS_SIGN == LineBuffer[length - 1];
}

void RewindDefinitionFile() {
  if (nullptr != DefinitionFile) {
    rewind(DefinitionFile);
  }
  DefinitionLineNumber = 0;
}
