// The serial number: a letter and five digits, stored as one 24-bit value in
// serialHigh and serialLow of the NOVRAM image.
#include "novram/serial_number.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/monotonic_clock.h"
#include "common/console.h"
#include "common/messages.h"
#include "common/operation_record.h"
#include "common/operations.h"
#include "common/run_context.h"
#include "novram/nvram_image.h"
#include "program_state.h"
#include "run_flags.h"

TypedSerialCheck CheckTypedSerial = nullptr;

namespace {

constexpr size_t SERIAL_LINE_MIN = 13;        // shorter lines are refused
constexpr size_t SERIAL_LINE_COUNTED = 30;    // the length counts at most this far
constexpr size_t SERIAL_LETTER_FROM_END = 6;  // the letter, then five digits
constexpr uint8_t SERIAL_LETTER_BASE = 0x61;  // 'a', letter index 0

// What the operator is told when an entry is refused: the rule it broke.
constexpr const char* SERIAL_RULE_SHORT =
    "a line of at least 13 characters is needed, ending in the serial number (a letter, then "
    "five digits)";
constexpr const char* SERIAL_RULE_LETTER =
    "the sixth character from the end of the line must be the serial number's letter (a-z)";
constexpr const char* SERIAL_RULE_DIGITS =
    "the five characters after the letter must be the serial number's digits (00000-99999)";

int RefuseSerialNumber(const char* reason) {
  Say("\nInvalid Serial Number");
  Warn("\nserial number refused: %s\n", reason);
  return SERIAL_REFUSED;
}

// The letter in lower case, or 0 when the character is no letter.
char FoldLetter(char c) {
  if ('A' <= c && 'Z' >= c) {
    return static_cast<char>(c - 'A' + 'a');
  }
  return ('a' <= c && 'z' >= c) ? c : 0;
}

// The five characters after the letter, each a digit. A digit right after
// them would make a number larger than five digits hold.
bool ParseSerialDigits(const char* text, long* number) {
  *number = 0;
  for (size_t i = 0; i < SERIAL_DIGITS; ++i) {
    if (0 == isdigit(static_cast<unsigned char>(text[i]))) {
      return false;
    }
    *number = *number * 10 + (text[i] - '0');
  }
  return 0 == isdigit(static_cast<unsigned char>(text[SERIAL_DIGITS]));
}

bool CurrentAdapterIsGeneration1() { return (RunFlags & FLAG_GEN2) == 0; }

// Whether an entry came before is kept apart from its value: a00000 is the
// value 0, which PreviousSerialNumber also holds when no entry came before.
// Only the two TXP4500 chips of an NXA4502 make a pair: a repeated entry for
// a generation-2 adapter, which has one chip, marks nothing.
void DetectSecondChip() {
  bool repeated = PreviousSerialEntered && SerialNumber == PreviousSerialNumber;
  bool bothGeneration1 = PreviousSerialGeneration1 && CurrentAdapterIsGeneration1();
  if ((RunFlags & FLAG_DUAL_TEST) != 0 && repeated && bothGeneration1) {
    NvramImage[NVRAM_SECOND_CHIP] = SECOND_CHIP_MARK;
    ForgetPreviousSerialNumber();
  } else {
    PreviousSerialNumber = SerialNumber;
    PreviousSerialEntered = true;
    PreviousSerialGeneration1 = CurrentAdapterIsGeneration1();
  }
}

// The answer is used once: a second prompt for the same adapter asks again.
// The operation's record notes what the dialogue said and typed, as if it had
// been asked here.
int TakeSerialFromDialogue() {
  DialogueSerial& answer = CurrentRun->adapter.serialFromDialogue;
  answer.given = false;
  RecordMessage(answer.said, static_cast<int>(strlen(answer.said)));
  RecordOperatorWait(answer.operatorWaitNanoseconds);
  snprintf(LineBuffer, sizeof LineBuffer, "%s", answer.line);
  SerialNumber = answer.value;
  RecordSerialTyped(SerialNumber);
  if (answer.secondChip) {
    NvramImage[NVRAM_SECOND_CHIP] = SECOND_CHIP_MARK;
  }
  return SERIAL_ACCEPTED;
}

// An answer that was not accepted ends the entry as an empty line does.
int AskSerialElsewhere() {
  DialogueSerial answer{};
  if (!SerialDialogueElsewhere.ask(SerialDialogueElsewhere.context, &answer) || !answer.given) {
    RecordMessage(answer.said, static_cast<int>(strnlen(answer.said, sizeof answer.said)));
    RecordOperatorWait(answer.operatorWaitNanoseconds);
    return SERIAL_EMPTY;
  }
  CurrentRun->adapter.serialFromDialogue = answer;
  return TakeSerialFromDialogue();
}

}  // namespace

SerialDialogue SerialDialogueElsewhere;

uint32_t SerialNumberInImage(const uint8_t* image) {
  return (static_cast<uint32_t>(image[NVRAM_SERIAL_HIGH]) << SERIAL_HIGH_SHIFT) |
         static_cast<uint32_t>(image[NVRAM_SERIAL_LOW]) |
         (static_cast<uint32_t>(image[NVRAM_SERIAL_LOW + 1]) << 8);
}

// End of input ends the entry like an empty line, so a script that runs out of
// answers neither loops nor reuses the last one.
int PromptSerialNumber() {
  if (CurrentRun->adapter.serialFromDialogue.given) {
    return TakeSerialFromDialogue();
  }
  if (nullptr != SerialDialogueElsewhere.ask) {
    return AskSerialElsewhere();
  }
  Say("\nEnter Serial Number for adapter at I/O address %04X: ", IoBase);
  int64_t asked = MonotonicNanoseconds();
  int read = ReadConsoleLine();
  RecordOperatorWait(MonotonicNanoseconds() - asked);
  if (CONSOLE_LINE_TOO_LONG == read) {
    return RefuseSerialNumber("the line is longer than any serial number");
  }
  if (CONSOLE_LINE_READ != read) {
    return SERIAL_EMPTY;
  }
  size_t length = strnlen(LineBuffer, SERIAL_LINE_COUNTED);
  if (0 == length) {
    return SERIAL_EMPTY;
  }
  if (SERIAL_LINE_MIN > length) {
    return RefuseSerialNumber(SERIAL_RULE_SHORT);
  }
  size_t letterAt = length - SERIAL_LETTER_FROM_END;
  char letter = FoldLetter(LineBuffer[letterAt]);
  long number = 0;
  if (0 == letter) {
    return RefuseSerialNumber(SERIAL_RULE_LETTER);
  }
  if (!ParseSerialDigits(&LineBuffer[letterAt + 1], &number)) {
    return RefuseSerialNumber(SERIAL_RULE_DIGITS);
  }
  SerialNumber =
      static_cast<uint32_t>(letter - 'a') * SERIAL_LETTER_STEP + static_cast<uint32_t>(number);
  RecordSerialTyped(SerialNumber);
  DetectSecondChip();
  bool secondOfPair = !PreviousSerialEntered;  // the detection forgets a pair's number
  if (nullptr != CheckTypedSerial && !secondOfPair) {
    CheckTypedSerial(SerialNumber);
  }
  return SERIAL_ACCEPTED;
}

// The BIOS update and the write of NOVRAM and flash carry the stored
// second-chip mark over; the NOVRAM write alone takes the mark from the
// definition and value files instead.
void KeepSerialFromNvram(char operation) {
  NvramReadImage();
  if (STATUS_OK != status) {
    RunFlags &= static_cast<uint16_t>(~(FLAG_KEEP_SERIAL | FLAG_SECOND_CHIP));
    return;
  }
  SerialNumber = SerialNumberInImage(NvramImage);
  if (!ImageHoldsSerialNumber(NvramImage)) {
    Warn(
        "the NOVRAM at %04X holds no serial number (it is erased): the board has none; give it "
        "one with /P or /T\n",
        IoBase);
  }
  if (OPERATION_WRITE_NVRAM != operation && NvramImage[NVRAM_SECOND_CHIP] != 0) {
    RunFlags |= FLAG_SECOND_CHIP;
  } else {
    RunFlags &= static_cast<uint16_t>(~FLAG_SECOND_CHIP);
  }
  if (OPERATION_UPDATE_DEFAULTS == operation) {
    RunFlags |= FLAG_KEEP_SERIAL;
  }
}

void ShowSerialNumber() {
  NvramReadImage();
  if (STATUS_OK != status) {
    status = STATUS_FAILED;
    return;
  }
  char text[SERIAL_TEXT_SIZE];
  FormatSerialNumber(SerialNumberInImage(NvramImage), text);
  Say("\r\nSerial number loaded in NOVRAM at I/O Address %04X is: %s\n", IoBase, text);
  if (SECOND_CHIP_MARK == NvramImage[NVRAM_SECOND_CHIP]) {
    Say("\rThis is the serial number for the 2nd TXP4500 on a NXA4502.\n");
  }
  status = STATUS_OK;
}

// A value past z99999 (an erased NOVRAM holds 0xFFFFFF) gives a letter byte
// past 'z', cut to eight bits; one that a terminal would take as a control
// (or as no character) is shown as \xHH.
void FormatSerialNumber(uint32_t value, char (&text)[SERIAL_TEXT_SIZE]) {
  uint32_t index = value / SERIAL_LETTER_STEP;
  long number = static_cast<long>(value - index * SERIAL_LETTER_STEP);
  uint8_t letter = static_cast<uint8_t>(SERIAL_LETTER_BASE + index);
  char shown[sizeof "\\xHH"];
  EscapeChipBytes(&letter, 1, shown, sizeof shown);
  snprintf(text, SERIAL_TEXT_SIZE, "%s%05ld", shown, number);
}

// An erased NOVRAM reads all ones and still passes the checksum, but its
// value, 0xFFFFFF, is past z99999, which names no serial number either.
bool ImageHoldsSerialNumber(const uint8_t* image) {
  return SerialNumberInImage(image) < SERIAL_LETTERS * SERIAL_LETTER_STEP;
}

void ForgetPreviousSerialNumber() {
  PreviousSerialNumber = 0;
  PreviousSerialEntered = false;
  PreviousSerialGeneration1 = false;
}
