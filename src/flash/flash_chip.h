// The adapter's 128 KB flash chip, reached one bus cycle at a time through the
// register window: byte reads, command cycles, the bank bit, the device code,
// sector erase, byte program, Data# polling and the sectors of each device code.
#pragma once

#include <cstdint>

#include "adapter/registers.h"

constexpr uint32_t FLASH_LENGTH = 0x20000;         // 131,072 bytes, addresses 0x00000-0x1FFFF
constexpr uint32_t FLASH_UPPER_BANK = 0x10000;     // first address of the upper 64 KB
constexpr uint8_t BOOT_SECTOR_DEVICE_CODE = 0x6D;  // 'm': 8 KB, 4 KB, 4 KB, then 16 KB sectors

// Result codes of the flash subsystem. RunFlashOperation turns them into status.
enum FlashResult : int {
  FLASH_OK = 0,
  FLASH_POLL_FAILED = 3,  // the chip reported its time limit, or the read count ran out
  FLASH_MISCOMPARE = 4,   // verification found a difference
  FLASH_ERASE_FAILED = 5,
  FLASH_PROGRAM_FAILED = 6,
  FLASH_STOPPED = 7,       // a stop was asked for while only reading; nothing is reported
  FLASH_ADAPTER_GONE = 8,  // a read showed that the adapter no longer answers
  FLASH_NO_DEVICE = 9,     // the chip gave no device code; nothing was erased
};

enum FlashBank : uint16_t {
  FLASH_BANK_LOWER = 0,  // REG_NVRAM value for addresses 0x00000-0x0FFFF
  FLASH_BANK_UPPER = 2,  // REG_NVRAM value for addresses 0x10000-0x1FFFF
};

// One erase sector: its first address and its size, a power of two that its
// start is a multiple of.
struct FlashSector {
  uint32_t start;
  uint32_t size;
};

// A chip's sectors in address order, from 0 to FLASH_LENGTH.
struct FlashGeometry {
  const FlashSector* sectors;
  uint8_t count;
};

// The mask that turns an address into the sector address of the erase
// command: the complement of the erased sector's size minus one, within the
// chip's 17 address bits. Set before every erase; 0x1E000 at start.
extern uint32_t SectorAddressMask;

// Inline, as the register helpers are: every byte of a pass is several of
// these, and each is only three port accesses.
inline uint8_t FlashReadByte(uint32_t address) {
  return static_cast<uint8_t>(ReadFlashCycle(address) & 0xFF);
}
void FlashSelectBank(FlashBank bank);
// A pass that reads or programs the flash in address order enters the upper
// bank when it reaches FLASH_UPPER_BANK; called with each address before use.
void FlashEnterUpperBankAt(uint32_t address);
// Leaves the chip in autoselect mode: the next command sequence ends it.
uint8_t FlashReadDeviceCode();
// Back to read mode, from autoselect too: one reset cycle.
void FlashReset();
// FLASH_OK, FLASH_POLL_FAILED or FLASH_ADAPTER_GONE.
FlashResult FlashEraseSector(uint32_t address);
FlashResult FlashProgramByte(uint32_t address, uint8_t data);
FlashResult FlashPollStatus(uint32_t address, uint8_t expected);

// The sectors of the chip with deviceCode: BOOT_SECTOR_DEVICE_CODE has the
// boot-sector geometry, every other code eight uniform sectors.
FlashGeometry FlashGeometryOf(uint8_t deviceCode);
// SectorAddressMask for an erase of sector.
uint32_t SectorAddressMaskOf(const FlashSector& sector);
