// The adapter's register window and the helpers that reach it, all relative
// to IoBase of the adapter being worked on.
#pragma once

#include <cstdint>

#include "adapter/platform.h"
#include "common/run_context.h"
#include "program_state.h"

constexpr uint16_t REG_FLASH_ADDRESS = 0x00;  // low 16 bits of a flash byte address
constexpr uint16_t REG_FLASH_DATA = 0x02;     // one flash bus cycle, byte in bits 0-7
constexpr uint16_t REG_CONTROL = 0x06;        // 2 before every flash access, 1 before a pass
constexpr uint16_t REG_SAVED = 0x08;          // kept across a flash operation
constexpr uint16_t REG_AUX = 0x0C;
constexpr uint16_t REG_NVRAM = 0x0E;  // EEPROM lines; bit 1 is also the flash bank
constexpr uint16_t REG_COMMAND = 0xC0;

constexpr uint16_t CONTROL_FLASH_ACCESS = 2;
constexpr uint16_t CONTROL_FLASH_PASS = 1;

// What a read gives where no card answers: the bus floats high. A live
// adapter drives the bits above the byte of REG_FLASH_DATA, and those above
// DO of REG_NVRAM, low, so this word read there means the card was pulled or
// stopped decoding its window.
constexpr uint16_t NO_ADAPTER_WORD = 0xFFFF;

// Every access to the adapter being worked on passes here. Once it has gone,
// nothing more is sent: the ports may belong to another device by then.
inline uint16_t AdapterPortRead(uint16_t port) {
  return CurrentRun->adapter.gone ? NO_ADAPTER_WORD : PortRead16(port);
}

inline void AdapterPortWrite(uint16_t port, uint16_t value) {
  if (!CurrentRun->adapter.gone) {
    PortWrite16(port, value);
  }
}

// Marks the adapter gone in the run's context and says so on standard error, once.
void NoteAdapterGone();

// word as read from REG_FLASH_DATA or REG_NVRAM.
inline uint16_t CheckAdapterAnswered(uint16_t word) {
  if (NO_ADAPTER_WORD == word) {
    NoteAdapterGone();
  }
  return word;
}

// Inline: each is one port access.
inline uint16_t ReadAdapterRegister(uint16_t offset) {
  return AdapterPortRead(static_cast<uint16_t>(IoBase + offset));
}

inline void WriteAdapterRegister(uint16_t offset, uint16_t value) {
  AdapterPortWrite(static_cast<uint16_t>(IoBase + offset), value);
}

inline void WriteControl(uint16_t value) { WriteAdapterRegister(REG_CONTROL, value); }

// One flash bus cycle: the control port set for flash access, the address
// (only its low 16 bits reach the adapter), then the data port. Whether the
// adapter is gone is tested once for the three accesses: only a read that finds no card sets
// it. A flash pass makes millions of these.
inline void WriteFlashCycle(uint32_t address, uint16_t data) {
  if (CurrentRun->adapter.gone) {
    return;
  }
  PortWrite16(static_cast<uint16_t>(IoBase + REG_CONTROL), CONTROL_FLASH_ACCESS);
  PortWrite16(static_cast<uint16_t>(IoBase + REG_FLASH_ADDRESS),
              static_cast<uint16_t>(address & 0xFFFF));
  PortWrite16(static_cast<uint16_t>(IoBase + REG_FLASH_DATA), data);
}

inline uint16_t ReadFlashCycle(uint32_t address) {
  if (CurrentRun->adapter.gone) {
    return NO_ADAPTER_WORD;
  }
  PortWrite16(static_cast<uint16_t>(IoBase + REG_CONTROL), CONTROL_FLASH_ACCESS);
  PortWrite16(static_cast<uint16_t>(IoBase + REG_FLASH_ADDRESS),
              static_cast<uint16_t>(address & 0xFFFF));
  return CheckAdapterAnswered(PortRead16(static_cast<uint16_t>(IoBase + REG_FLASH_DATA)));
}

// The end-of-operation sequence: lines at rest, control and aux cleared, the
// command register cycled, REG_SAVED given back its value from SavedRegValue.
void RestoreAdapterRegisters();
