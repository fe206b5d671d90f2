// Register helpers over the platform's 16-bit ports.
#include "adapter/registers.h"

#include "adapter/platform.h"
#include "program_state.h"

constexpr uint16_t COMMAND_RESTORE_FIRST = 0x7000;
constexpr uint16_t COMMAND_RESTORE_SECOND = 0x6000;

uint16_t ReadAdapterRegister(uint16_t offset) {
  return PortRead16(static_cast<uint16_t>(IoBase + offset));
}

void WriteAdapterRegister(uint16_t offset, uint16_t value) {
  PortWrite16(static_cast<uint16_t>(IoBase + offset), value);
}

void WriteControl(uint16_t value) { WriteAdapterRegister(REG_CONTROL, value); }

void WriteFlashLocation(uint32_t address, uint16_t data) {
  WriteAdapterRegister(REG_FLASH_ADDRESS, static_cast<uint16_t>(address & 0xFFFF));
  WriteAdapterRegister(REG_FLASH_DATA, data);
}

uint16_t ReadFlashLocation(uint32_t address) {
  WriteAdapterRegister(REG_FLASH_ADDRESS, static_cast<uint16_t>(address & 0xFFFF));
  return ReadAdapterRegister(REG_FLASH_DATA);
}

void RestoreAdapterRegisters() {
  WriteAdapterRegister(REG_NVRAM, 0);
  WriteAdapterRegister(REG_CONTROL, 0);
  WriteAdapterRegister(REG_AUX, 0);
  WriteAdapterRegister(REG_COMMAND, COMMAND_RESTORE_FIRST);
  WriteAdapterRegister(REG_COMMAND, COMMAND_RESTORE_SECOND);
  WriteAdapterRegister(REG_SAVED, SavedRegValue);
}
