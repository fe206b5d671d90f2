// Register helpers over the platform's 16-bit ports.
#include "adapter/registers.h"

#include <cstdio>

#include "adapter/platform.h"
#include "common/operation_record.h"
#include "common/progress.h"
#include "common/run_context.h"
#include "program_state.h"

constexpr uint16_t COMMAND_RESTORE_FIRST = 0x7000;
constexpr uint16_t COMMAND_RESTORE_SECOND = 0x6000;

// SavedRegValue must already hold the value REG_SAVED is to get back. Once AdapterGone is set,
// these writes are dropped.
void RestoreAdapterRegisters() {
  WriteAdapterRegister(REG_NVRAM, 0);
  WriteAdapterRegister(REG_CONTROL, 0);
  WriteAdapterRegister(REG_AUX, 0);
  WriteAdapterRegister(REG_COMMAND, COMMAND_RESTORE_FIRST);
  WriteAdapterRegister(REG_COMMAND, COMMAND_RESTORE_SECOND);
  WriteAdapterRegister(REG_SAVED, SavedRegValue);
}

void NoteAdapterGone() {
  if (CurrentRun->adapter.gone) {
    return;
  }
  CurrentRun->adapter.gone = true;
  ProgressClearLine();
  fflush(stdout);
  char line[64];
  int length =
      snprintf(line, sizeof line, "txpflash: the adapter at %04X no longer answers\n", IoBase);
  fputs(line, stderr);
  RecordMessage(line, length);
  RecordFailure(FAILURE_ADAPTER_GONE);
}
