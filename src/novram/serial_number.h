// The adapter's serial number: entry, keep-serial step, dual-chip mark, display.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/run_context.h"
#include "program_state.h"

// Results of PromptSerialNumber.
constexpr int SERIAL_ACCEPTED = 0;
constexpr int SERIAL_REFUSED = 1;
constexpr int SERIAL_EMPTY = 2;

// Value = letter index (a = 0 ... z = 25) * SERIAL_LETTER_STEP + a number of five digits.
constexpr uint32_t SERIAL_LETTER_STEP = 100000;
constexpr uint32_t SERIAL_LETTERS = 26;
constexpr long SERIAL_NUMBER_MAX = 99999;
constexpr size_t SERIAL_DIGITS = 5;
constexpr uint32_t SERIAL_HIGH_SHIFT = 16;  // bits 16-23 go to serialHigh

// A serial number the dialogue asked before the adapter's own process began
// is the adapter context's serialFromDialogue (common/run_context.h).

// Where a serial number is asked when this process cannot ask the operator
// itself (an adapter's process in a station run). ask fills *answer, given
// set when the number was accepted, and returns false when nobody could be
// asked; null asks at the console.
struct SerialDialogue {
  bool (*ask)(void* context, DialogueSerial* answer);
  void* context;
};
extern SerialDialogue SerialDialogueElsewhere;

// Called with each serial number accepted at the prompt for the adapter at
// IoBase, but for the second chip of a pair; null when nothing asks to know
// (the run log sets it, to warn of a number already on another board).
using TypedSerialCheck = void (*)(uint32_t serialNumber);
extern TypedSerialCheck CheckTypedSerial;

// Asks for the serial number of the adapter at IoBase and, when the line is
// accepted, sets SerialNumber and does the dual-chip detection.
int PromptSerialNumber();
// operation: OPERATION_WRITE_NVRAM, OPERATION_WRITE_NVRAM_AND_FLASH or
// OPERATION_UPDATE_DEFAULTS (common/operations.h).
void KeepSerialFromNvram(char operation);
void ShowSerialNumber();
// The serial number as the utility shows it: the letter, then five digits.
constexpr int SERIAL_TEXT_SIZE = 16;
void FormatSerialNumber(uint32_t value, char (&text)[SERIAL_TEXT_SIZE]);
// False for an erased NOVRAM and for a value that is no serial number.
bool ImageHoldsSerialNumber(const uint8_t* image);
// The serial number stamped in a NOVRAM image (NvramImage, or a copy of it).
uint32_t SerialNumberInImage(const uint8_t* image);
// No serial number entered yet, as at the start of a run over all adapters.
void ForgetPreviousSerialNumber();
