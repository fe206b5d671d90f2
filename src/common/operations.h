// The operations a run can carry out on an adapter, each named by the letter
// OperationCode holds, and what each one is: its line of the menu, its name
// in the run log, what it programs, whether station mode may run it on
// several adapters at once and the files it reads. The dispatcher's switch
// carries them out; everything else that depends on the letter asks here.
// Plain data, for the program that writes the log and the report that reads it.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

constexpr char OPERATION_WRITE_NVRAM = 'l';
constexpr char OPERATION_WRITE_FLASH = 'f';
constexpr char OPERATION_WRITE_NVRAM_AND_FLASH = 'a';
constexpr char OPERATION_SAVE_NVRAM = 'd';
constexpr char OPERATION_SAVE_FLASH = 'w';
constexpr char OPERATION_UPDATE_DEFAULTS = 'u';
constexpr char OPERATION_SHOW_SERIAL = 's';
constexpr char OPERATION_SHOW_VERSION = 'v';
constexpr char OPERATION_VERIFY_FLASH = 'c';
constexpr size_t OPERATION_COUNT = 9;

// A row names only what holds for its operation; the rest is false.
struct Operation {
  char letter;
  const char* menuLine;  // as the menu shows it, in the table's order
  const char* logName;
  bool programsNvram = false;  // writes the NOVRAM chip: its serial number is kept or asked for
  bool programsFlash = false;
  // Station mode may run it on several adapters at once: it writes no file
  // that the adapters of one generation share.
  bool runsAtOnce = false;
  bool readsDefinitionFile = false;
  bool readsValueFile = false;
  bool readsRomImage = false;  // unless the flash mode flags make it a dump or an update
};

inline constexpr Operation OPERATIONS[] = {
    {.letter = OPERATION_WRITE_NVRAM,
     .menuLine = "\nL = Write NOVRAM",
     .logName = "write NOVRAM",
     .programsNvram = true,
     .runsAtOnce = true,
     .readsDefinitionFile = true,
     .readsValueFile = true},
    {.letter = OPERATION_WRITE_FLASH,
     .menuLine = "\nF = Write Flash",
     .logName = "write flash",
     .programsFlash = true,
     .runsAtOnce = true,
     .readsRomImage = true},
    {.letter = OPERATION_WRITE_NVRAM_AND_FLASH,
     .menuLine = "\nA = Write NOVRAM and Flash",
     .logName = "write NOVRAM and flash",
     .programsNvram = true,
     .programsFlash = true,
     .runsAtOnce = true,
     .readsDefinitionFile = true,
     .readsValueFile = true,
     .readsRomImage = true},
    {.letter = OPERATION_SAVE_NVRAM,
     .menuLine = "\nD = Copy NOVRAM to file NX4xNVRM.SAV",
     .logName = "save NOVRAM",
     .readsDefinitionFile = true},
    {.letter = OPERATION_SAVE_FLASH,
     .menuLine = "\nW = Copy Flash to file NX4xROM.SAV",
     .logName = "save flash"},
    {.letter = OPERATION_UPDATE_DEFAULTS,
     .menuLine = "\nU = Update Bios NOVRAM Defaults",
     .logName = "update BIOS NOVRAM defaults",
     .programsFlash = true,
     .runsAtOnce = true,
     .readsDefinitionFile = true,
     .readsValueFile = true},
    {.letter = OPERATION_SHOW_SERIAL,
     .menuLine = "\nS = Display Serial Number",
     .logName = "show serial number",
     .runsAtOnce = true},
    {.letter = OPERATION_SHOW_VERSION,
     .menuLine = "\nV = Display Current BIOS Version",
     .logName = "show BIOS version",
     .runsAtOnce = true},
    {.letter = OPERATION_VERIFY_FLASH,
     .menuLine = "\nC = Verify Flash",
     .logName = "verify flash",
     .runsAtOnce = true,
     .readsRomImage = true},
};

// What a letter that names no operation is: the dispatcher refuses it.
inline constexpr Operation NO_OPERATION = {.letter = 0, .menuLine = "", .logName = "unknown"};

static_assert(OPERATION_COUNT == std::size(OPERATIONS), "one row per operation");

constexpr bool OperationLettersDistinct() {
  for (size_t i = 0; i < std::size(OPERATIONS); ++i) {
    for (size_t j = i + 1; j < std::size(OPERATIONS); ++j) {
      if (OPERATIONS[i].letter == OPERATIONS[j].letter) {
        return false;
      }
    }
  }
  return true;
}
static_assert(OperationLettersDistinct(), "no two operations share a letter");

// The menu line starts with the letter the operator types for the row.
constexpr bool MenuLinesNameTheirLetters() {
  for (const Operation& operation : OPERATIONS) {
    std::string_view line = operation.menuLine;
    char typed = static_cast<char>(operation.letter - 'a' + 'A');
    if ('a' > operation.letter || 'z' < operation.letter || !line.starts_with('\n') ||
        line.size() < 4 || typed != line[1] || " = " != line.substr(2, 3)) {
      return false;
    }
  }
  return true;
}
static_assert(MenuLinesNameTheirLetters(), "each menu line names its row's letter");

constexpr const Operation& OperationOf(char letter) {
  for (const Operation& operation : OPERATIONS) {
    if (letter == operation.letter) {
      return operation;
    }
  }
  return NO_OPERATION;
}

static_assert(OPERATION_WRITE_NVRAM == OperationOf(OPERATION_WRITE_NVRAM).letter &&
                  OPERATION_WRITE_FLASH == OperationOf(OPERATION_WRITE_FLASH).letter &&
                  OPERATION_WRITE_NVRAM_AND_FLASH ==
                      OperationOf(OPERATION_WRITE_NVRAM_AND_FLASH).letter &&
                  OPERATION_SAVE_NVRAM == OperationOf(OPERATION_SAVE_NVRAM).letter &&
                  OPERATION_SAVE_FLASH == OperationOf(OPERATION_SAVE_FLASH).letter &&
                  OPERATION_UPDATE_DEFAULTS == OperationOf(OPERATION_UPDATE_DEFAULTS).letter &&
                  OPERATION_SHOW_SERIAL == OperationOf(OPERATION_SHOW_SERIAL).letter &&
                  OPERATION_SHOW_VERSION == OperationOf(OPERATION_SHOW_VERSION).letter &&
                  OPERATION_VERIFY_FLASH == OperationOf(OPERATION_VERIFY_FLASH).letter,
              "every operation letter has its row");
