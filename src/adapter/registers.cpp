// Register helpers over the platform's 16-bit ports.
#include "adapter/registers.h"

#include "adapter/platform.h"
#include "program_state.h"

constexpr uint16_t COMMAND_RESTORE_FIRST = 0x7000;
constexpr uint16_t COMMAND_RESTORE_SECOND = 0x6000;

void RestoreAdapterRegisters() {
  WriteAdapterRegister(REG_NVRAM, 0);
  WriteAdapterRegister(REG_CONTROL, 0);
  WriteAdapterRegister(REG_AUX, 0);
  WriteAdapterRegister(REG_COMMAND, COMMAND_RESTORE_FIRST);
  WriteAdapterRegister(REG_COMMAND, COMMAND_RESTORE_SECOND);
  WriteAdapterRegister(REG_SAVED, SavedRegValue);
}
