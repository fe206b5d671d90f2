// One run from start to end: command line, banner, discovery, the choice of
// adapter and operation, then the run loop.
#include "control/main_flow.h"

#include <cctype>
#include <cstdio>

#include "adapter/discovery.h"
#include "adapter/platform.h"
#include "base/stop_request.h"
#include "common/console.h"
#include "common/messages.h"
#include "common/operations.h"
#include "common/progress.h"
#include "common/run_context.h"
#include "common/version.h"
#include "control/command_line.h"
#include "control/run_log.h"
#include "control/run_loop.h"
#include "program_state.h"
#include "run_flags.h"
#include "settings/settings.h"

namespace {

constexpr int EXIT_SUCCESS_STATUS = 0;
constexpr int CHOICE_MADE = -1;

constexpr uint16_t DIRECT_CHOICE_FLAGS =
    FLAG_WRITE_NVRAM | FLAG_SAVE_NVRAM | FLAG_UPDATE_DEFAULTS | FLAG_WRITE_FLASH;

void PrintBanner() {
  Say("\nTXP4xxx NOVRAM and FLASH Programming Utility Version " TXP_VERSION "\n%s\n\n",
      PlatformDescription());
}

int LookUpAdapter() {
  const AdapterRecord* record = FindAdapter(AdapterAddress);
  if (record != nullptr) {
    MakeAdapterCurrent(*record);
    return CHOICE_MADE;
  }
  Say("\nNorvex PCI adapter not found.\n");
  return EXIT_FAILURE_STATUS;
}

void ListAdapters() {
  for (uint16_t i = 0; i < AdapterCount; ++i) {
    const AdapterRecord& record = AdapterTable[i];
    if (GENERATION_2 == record.generation && (RunFlags & FLAG_IGNORE_SUBSYSTEM) == 0) {
      Say("NXA4600 Adapter found at I/O address: %04X\n", record.ioBase);
    } else {
      Say("Adapter found at I/O address: %04X\n", record.ioBase);
    }
  }
}

int HexDigitValue(char c) {
  if (isdigit(static_cast<unsigned char>(c))) {
    return c - '0';
  }
  return tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

// An answer line longer than any operator types ends the run as a failure:
// what feeds the console is not meant for it.
int RefuseLongAnswer() {
  Say("\nInput line too long.\n");
  return EXIT_FAILURE_STATUS;
}

// The operator picks the adapter, or the only one or all of them are taken.
int ChooseAdapterInteractively() {
  if (AdapterCount > 1 && (RunFlags & FLAG_ALL_ADAPTERS) == 0) {
    Say("\nEnter adapter I/O address: ");
    int read = ReadConsoleLine();
    if (CONSOLE_LINE_TOO_LONG == read) {
      return RefuseLongAnswer();
    }
    if (CONSOLE_LINE_READ != read || !ReadAddressAnswer()) {
      return EXIT_SUCCESS_STATUS;
    }
    return LookUpAdapter();
  }
  MakeAdapterCurrent(AdapterTable[0]);
  return CHOICE_MADE;
}

int ChooseOperationFromMenu() {
  Say("\nOptions:");
  for (const Operation& operation : OPERATIONS) {
    Say("%s", operation.menuLine);
  }
  Say("\n\nEnter Option: ");
  int read = ReadConsoleLine();
  if (CONSOLE_LINE_TOO_LONG == read) {
    return RefuseLongAnswer();
  }
  if (CONSOLE_LINE_READ != read || !ReadMenuAnswer()) {
    return EXIT_SUCCESS_STATUS;
  }
  return CHOICE_MADE;
}

int ChooseAdapterAndOperation() {
  bool interactive = 0 == AdapterAddress && (RunFlags & DIRECT_CHOICE_FLAGS) == 0;
  if (!interactive) {
    return (RunFlags & FLAG_ALL_ADAPTERS) != 0 ? CHOICE_MADE : LookUpAdapter();
  }
  ListAdapters();
  int choice = ChooseAdapterInteractively();
  if (CHOICE_MADE != choice || (RunFlags & FLAG_DUAL_TEST) != 0) {
    return choice;
  }
  return ChooseOperationFromMenu();
}

int RunChosen(const txp::Settings& settings, const AllAdaptersMode* allAdaptersMode) {
  PrintBanner();
  if (DISCOVERY_OK != DiscoverAdapters()) {
    return EXIT_FAILURE_STATUS;
  }
  int choice = ChooseAdapterAndOperation();
  if (CHOICE_MADE != choice) {
    return choice;
  }
  return RunOperation(settings, allAdaptersMode);
}

bool AllAdaptersModeConfigured(const txp::Settings& settings, const AllAdaptersMode* mode) {
  return nullptr == mode || mode->configure(settings);
}

// Whether the flash pass leaves alone what already holds the image, and
// whether it programs an image meant for another adapter.
bool FlashPassConfigured(const txp::Settings& settings) {
  CurrentRun->flashSkipUnchanged = settings.flashSkipUnchanged;
  CurrentRun->flashAllowMismatch = settings.flashAllowMismatch;
  return txp::SettingAccepted(settings, "TXP_FLASH_SKIP_UNCHANGED") &&
         txp::SettingAccepted(settings, "TXP_FLASH_ALLOW_MISMATCH");
}

}  // namespace

// "%04x": white space skipped, then a field of at most four characters: an
// optional sign, an optional 0x prefix and hexadecimal digits.
bool ReadAddressAnswer() {
  const char* text = LineBuffer;
  while (isspace(static_cast<unsigned char>(*text))) {
    ++text;
  }
  if ('\0' == *text) {
    return false;
  }
  int width = 4;
  bool negative = '-' == *text;
  if ('-' == *text || '+' == *text) {
    ++text;
    --width;
  }
  bool digitSeen = false;
  if (width >= 2 && '0' == text[0] && ('x' == text[1] || 'X' == text[1])) {
    text += 2;
    width -= 2;
    digitSeen = true;
  }
  uint16_t address = 0;
  for (; width > 0 && isxdigit(static_cast<unsigned char>(*text)); --width, ++text) {
    address = static_cast<uint16_t>((address << 4) | HexDigitValue(*text));
    digitSeen = true;
  }
  if (digitSeen) {
    AdapterAddress = negative ? static_cast<uint16_t>(-address) : address;
  }
  return true;
}

// The letter folded to lower case; the rest of the line is ignored and the
// letter is not tested here, the dispatcher refuses one it does not know.
bool ReadMenuAnswer() {
  if ('\0' == LineBuffer[0]) {
    return false;
  }
  OperationCode = static_cast<char>(tolower(static_cast<unsigned char>(LineBuffer[0])));
  return true;
}

namespace {

int RunInContext(int argumentCount, char** arguments, const txp::Settings& settings,
                 const AllAdaptersMode* allAdaptersMode) {
  PlatformConfigure(settings);
  int parsed = ParseCommandLine(argumentCount, arguments);
  if (PARSE_CONTINUE != parsed) {
    return parsed;
  }
  // The station's settings are checked before anything is printed or touched:
  // a run whose record cannot be kept does not start.
  if (!ProgressConfigure(settings) || !FlashPassConfigured(settings) ||
      !AllAdaptersModeConfigured(settings, allAdaptersMode) || !RunLogOpen(settings)) {
    return EXIT_FAILURE_STATUS;
  }
  int exitStatus = RunChosen(settings, allAdaptersMode);
  ProgressEnd();
  RunLogClose();
  fflush(stdout);
  PlatformClose();
  if (StopWasRequested()) {
    char name[SIGNAL_NAME_SIZE];
    FormatSignalName(StopSignalNumber(), name);
    fprintf(stderr, "txpflash: stopped by %s; nothing further was started\n", name);
    return EXIT_FAILURE_STATUS;
  }
  // The fault was told when it came; the run did not go on past it.
  if (StopWasRequestedForFault()) {
    return EXIT_FAILURE_STATUS;
  }
  return exitStatus;
}

}  // namespace

// The features' state lives in the run's own context for the length of the
// run; an adapter's process of a station run has a copy of it.
int RunUtility(int argumentCount, char** arguments, const txp::Settings& settings,
               const AllAdaptersMode* allAdaptersMode) {
  RunContext run = StartingRunContext();
  RunContext* outside = CurrentRun;
  CurrentRun = &run;
  int exitStatus = RunInContext(argumentCount, arguments, settings, allAdaptersMode);
  CurrentRun = outside;
  return exitStatus;
}
