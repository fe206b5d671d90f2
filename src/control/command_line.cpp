// The switch parser. Switches act in command-line order on what the earlier
// ones left; /D, /W and /U replace the whole flag word.
#include "control/command_line.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/operations.h"
#include "program_state.h"
#include "run_flags.h"

namespace {

const char* const HELP_TEXT[] = {
    "\r\nCommand Line Options:\r\n\n",
    " /L xxxx = Write NOVRAM to adapter address xxxx\r\n",
    "           If no address specified then write NOVRAM to all adapters\r\n",
    " /F xxxx = Write Flash to adapter, adapter address = xxxx\r\n",
    "           If no address specified then write Flash to all adapters\r\n",
    " /D xxxx = Copy NOVRAM to file: NX4xNVRM.SAV, adapter address = xxxx\r\n",
    " /W xxxx = Copy Flash to file: NX4xROM.SAV, adapter address = xxxx\r\n",
    " /U xxxx = Update Bios NOVRAM defaults, adapter address = xxxx\r\n",
    "           If no address specified then Update all adapters\r\n",
    " /N <filename.ext> = Use <filename.ext> instead of NVRAMxx.DAT\r\n",
    " /O <filename.ext> = Use <filename.ext> instead of NX45ROM.BIN\r\n",
    " /I      = Ignore Subsystem ID\r\n",
    " /M      = Program all adapters\r\n",
    " /P      = Prompt for Serial Number\r\n",
    " /Q      = Quiet Mode, no messages will be displayed\r\n",
    " /T      = NXA4502 adapter (PRODUCTION TEST USE ONLY)\r\n",
};

// The arguments and the place of the next one to examine.
struct ArgumentCursor {
  int count;
  char** arguments;
  int next;
};

void PrintHelp() {
  for (const char* line : HELP_TEXT) {
    printf("%s", line);
  }
}

char SwitchLetter(const char* argument) {
  if ('\0' == argument[0] || '\0' == argument[1]) {
    return 0;
  }
  return static_cast<char>(tolower(static_cast<unsigned char>(argument[1])));
}

// "%lx": an optional sign, an optional 0x prefix, then hexadecimal digits.
// Returns false when no number could be read; keeps the low 16 bits otherwise.
bool ReadHexNumber(const char* text, uint16_t* number) {
  char* end = nullptr;
  unsigned long value = strtoul(text, &end, 16);
  if (end == text) {
    return false;
  }
  *number = static_cast<uint16_t>(value & 0xFFFF);
  return true;
}

// Tries the next argument as the address; consumes it when alwaysConsume or
// when an address is now present. Returns whether an address is present.
bool ReadAddressParameter(ArgumentCursor* cursor, bool alwaysConsume) {
  if (cursor->next < cursor->count) {
    uint16_t number = 0;
    if (ReadHexNumber(cursor->arguments[cursor->next], &number)) {
      AdapterAddress = number;
    }
    if (alwaysConsume || 0 != AdapterAddress) {
      ++cursor->next;
    }
  }
  return 0 != AdapterAddress;
}

// "%s": the next argument up to its first white space. Returns false when the
// name does not fit the buffer.
bool ReadFileNameParameter(ArgumentCursor* cursor, char* name) {
  if (cursor->next >= cursor->count) {
    return true;
  }
  const char* argument = cursor->arguments[cursor->next++];
  while (isspace(static_cast<unsigned char>(*argument))) {
    ++argument;
  }
  size_t length = 0;
  while ('\0' != argument[length] && !isspace(static_cast<unsigned char>(argument[length]))) {
    ++length;
  }
  if (0 == length) {
    return true;
  }
  if (length > FILE_NAME_SIZE - 1) {
    printf("\nFile name too long (at most %d characters): %s\n", FILE_NAME_SIZE - 1, argument);
    return false;
  }
  memcpy(name, argument, length);
  name[length] = '\0';
  return true;
}

int MissingAddress() {
  printf("\nMissing Address Parameter.\n");
  return PARSE_ERROR;
}

int UnknownOption() {
  printf("\nUnknown option entered.\n");
  return PARSE_ERROR;
}

// /L and /F: the one write, for the adapter at the address that may follow or
// for every adapter; both of them together are OPERATION_WRITE_NVRAM_AND_FLASH.
void ParseWriteSwitch(uint16_t writeFlag, char operationCode, ArgumentCursor* cursor) {
  RunFlags |= writeFlag;
  if (!ReadAddressParameter(cursor, false)) {
    RunFlags |= FLAG_ALL_ADAPTERS;
  }
  const uint16_t bothWrites = FLAG_WRITE_NVRAM | FLAG_WRITE_FLASH;
  OperationCode =
      bothWrites == (RunFlags & bothWrites) ? OPERATION_WRITE_NVRAM_AND_FLASH : operationCode;
}

int ParseSwitch(char letter, ArgumentCursor* cursor) {
  switch (letter) {
    case '?':
      PrintHelp();
      return PARSE_HELP_SHOWN;
    case 'd':
      if (!ReadAddressParameter(cursor, true)) {
        return MissingAddress();
      }
      RunFlags = FLAG_SAVE_NVRAM;
      OperationCode = OPERATION_SAVE_NVRAM;
      break;
    case 'f':
      ParseWriteSwitch(FLAG_WRITE_FLASH, OPERATION_WRITE_FLASH, cursor);
      break;
    case 'i':
      RunFlags |= FLAG_IGNORE_SUBSYSTEM;
      break;
    case 'l':
      ParseWriteSwitch(FLAG_WRITE_NVRAM, OPERATION_WRITE_NVRAM, cursor);
      break;
    case 'm':
      if (0 == OperationCode) {
        RunFlags |= FLAG_ALL_ADAPTERS;
      }
      break;
    case 'n':
      RunFlags |= FLAG_USER_VALUE_FILE;
      if (!ReadFileNameParameter(cursor, ValueFileName)) {
        return PARSE_ERROR;
      }
      break;
    case 'o':
      if (!ReadFileNameParameter(cursor, RomFileNameGen1)) {
        return PARSE_ERROR;
      }
      break;
    case 'p':
      RunFlags &= static_cast<uint16_t>(~FLAG_KEEP_SERIAL);
      break;
    case 'q':
      RunFlags |= FLAG_QUIET;
      break;
    case 't':
      RunFlags &= static_cast<uint16_t>(~FLAG_KEEP_SERIAL);
      RunFlags |= FLAG_DUAL_TEST | FLAG_ALL_ADAPTERS;
      OperationCode = OPERATION_WRITE_NVRAM_AND_FLASH;
      break;
    case 'u':
      RunFlags = ReadAddressParameter(cursor, true) ? FLAG_UPDATE_DEFAULTS
                                                    : FLAG_UPDATE_DEFAULTS | FLAG_ALL_ADAPTERS;
      OperationCode = OPERATION_UPDATE_DEFAULTS;
      break;
    case 'w':
      if (!ReadAddressParameter(cursor, true)) {
        return MissingAddress();
      }
      RunFlags = FLAG_SAVE_FLASH;
      OperationCode = OPERATION_SAVE_FLASH;
      break;
    default:
      return UnknownOption();
  }
  return PARSE_CONTINUE;
}

}  // namespace

int ParseCommandLine(int argumentCount, char** arguments) {
  RunFlags = FLAG_KEEP_SERIAL;
  OperationCode = 0;
  ArgumentCursor cursor{argumentCount, arguments, 0};
  while (cursor.next < cursor.count) {
    char letter = SwitchLetter(cursor.arguments[cursor.next++]);
    int result = ParseSwitch(letter, &cursor);
    if (PARSE_CONTINUE != result) {
      return result;
    }
  }
  return PARSE_CONTINUE;
}
