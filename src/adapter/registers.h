// The adapter's register window and the helpers that reach it, all relative
// to IoBase of the adapter being worked on.
#pragma once

#include <cstdint>

constexpr uint16_t REG_FLASH_ADDRESS = 0x00;  // low 16 bits of a flash byte address
constexpr uint16_t REG_FLASH_DATA = 0x02;     // one flash bus cycle, byte in bits 0-7
constexpr uint16_t REG_CONTROL = 0x06;        // 2 before every flash access, 1 before a pass
constexpr uint16_t REG_SAVED = 0x08;          // kept across a flash operation
constexpr uint16_t REG_AUX = 0x0C;
constexpr uint16_t REG_NVRAM = 0x0E;  // EEPROM lines; bit 1 is also the flash bank
constexpr uint16_t REG_COMMAND = 0xC0;

constexpr uint16_t CONTROL_FLASH_ACCESS = 2;
constexpr uint16_t CONTROL_FLASH_PASS = 1;

uint16_t ReadAdapterRegister(uint16_t offset);
void WriteAdapterRegister(uint16_t offset, uint16_t value);
void WriteControl(uint16_t value);
void WriteFlashLocation(uint32_t address, uint16_t data);
uint16_t ReadFlashLocation(uint32_t address);
// The end-of-operation sequence: lines at rest, control and aux cleared, the
// command register cycled, REG_SAVED given back its value from SavedRegValue.
void RestoreAdapterRegisters();
