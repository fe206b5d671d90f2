// The JEDEC single-supply command set, as the chip's datasheet gives it: two
// unlock cycles, a command byte to 0x5555, and Data# polling on DQ7 with DQ5 as
// the exceeded-time-limit flag. The host adds no delays: the poll's limit is a
// count of reads, which on real hardware the platform stretches to the
// longest time a good chip may take.
#include "flash/flash_chip.h"

#include <cstddef>
#include <iterator>

#include "adapter/platform.h"
#include "adapter/registers.h"
#include "common/progress.h"
#include "common/run_context.h"

namespace {

constexpr uint32_t UNLOCK_ADDRESS_1 = 0x5555;
constexpr uint32_t UNLOCK_ADDRESS_2 = 0x2AAA;
constexpr uint8_t UNLOCK_DATA_1 = 0xAA;
constexpr uint8_t UNLOCK_DATA_2 = 0x55;

constexpr uint8_t COMMAND_AUTOSELECT = 0x90;
constexpr uint8_t COMMAND_ERASE_SETUP = 0x80;
constexpr uint8_t COMMAND_PROGRAM = 0xA0;
constexpr uint8_t CONFIRM_SECTOR_ERASE = 0x30;
constexpr uint8_t COMMAND_RESET = 0xF0;  // one cycle, at any address
constexpr uint32_t RESET_ADDRESS = 0x0000;

constexpr uint32_t DEVICE_CODE_ADDRESS = 0x0001;  // in autoselect mode
constexpr uint8_t ERASED_STATUS = 0x80;           // an erased sector reads 0xFF: DQ7 set

constexpr uint8_t STATUS_DATA_POLL = 0x80;   // DQ7: the true data bit once the operation ends
constexpr uint8_t STATUS_TIME_LIMIT = 0x20;  // DQ5: the chip gave up
constexpr uint32_t POLL_READ_LIMIT = 1600000;
constexpr int POLL_GRACE_READS = 1;  // DQ7 may lag DQ5 by one read

constexpr uint32_t ADDRESS_BITS = FLASH_LENGTH - 1;  // A0-A16

constexpr uint32_t BOOT_SECTOR_SIZE = 0x2000;       // 8 KB
constexpr uint32_t PARAMETER_SECTOR_SIZE = 0x1000;  // 4 KB
constexpr uint32_t MAIN_SECTOR_SIZE = 0x4000;       // 16 KB

// The boot sector, two parameter sectors, then main sectors.
constexpr FlashSector BOOT_SECTOR_CHIP[] = {
    {0x00000, BOOT_SECTOR_SIZE}, {0x02000, PARAMETER_SECTOR_SIZE}, {0x03000, PARAMETER_SECTOR_SIZE},
    {0x04000, MAIN_SECTOR_SIZE}, {0x08000, MAIN_SECTOR_SIZE},      {0x0C000, MAIN_SECTOR_SIZE},
    {0x10000, MAIN_SECTOR_SIZE}, {0x14000, MAIN_SECTOR_SIZE},      {0x18000, MAIN_SECTOR_SIZE},
    {0x1C000, MAIN_SECTOR_SIZE},
};
constexpr FlashSector UNIFORM_CHIP[] = {
    {0x00000, MAIN_SECTOR_SIZE}, {0x04000, MAIN_SECTOR_SIZE}, {0x08000, MAIN_SECTOR_SIZE},
    {0x0C000, MAIN_SECTOR_SIZE}, {0x10000, MAIN_SECTOR_SIZE}, {0x14000, MAIN_SECTOR_SIZE},
    {0x18000, MAIN_SECTOR_SIZE}, {0x1C000, MAIN_SECTOR_SIZE},
};

constexpr uint32_t AddressMaskFor(uint32_t sectorSize) { return ADDRESS_BITS & ~(sectorSize - 1); }

// The erase command finds its sector by the masked address alone, so each
// size is a power of two that its start is a multiple of; one sector follows
// the other, and the last ends with the chip.
template <size_t COUNT>
constexpr bool SectorsTileTheChip(const FlashSector (&sectors)[COUNT]) {
  uint32_t next = 0;
  for (const FlashSector& sector : sectors) {
    bool powerOfTwo = 0 != sector.size && 0 == (sector.size & (sector.size - 1));
    if (!powerOfTwo || next != sector.start || 0 != (sector.start & (sector.size - 1))) {
      return false;
    }
    next = sector.start + sector.size;
  }
  return FLASH_LENGTH == next;
}

static_assert(10 == std::size(BOOT_SECTOR_CHIP) && SectorsTileTheChip(BOOT_SECTOR_CHIP));
static_assert(8 == std::size(UNIFORM_CHIP) && SectorsTileTheChip(UNIFORM_CHIP));

void Unlock() {
  WriteFlashCycle(UNLOCK_ADDRESS_1, UNLOCK_DATA_1);
  WriteFlashCycle(UNLOCK_ADDRESS_2, UNLOCK_DATA_2);
}

void Command(uint8_t command) {
  Unlock();
  WriteFlashCycle(UNLOCK_ADDRESS_1, command);
}

}  // namespace

uint32_t SectorAddressMask = AddressMaskFor(BOOT_SECTOR_SIZE);

void FlashSelectBank(FlashBank bank) { WriteAdapterRegister(REG_NVRAM, bank); }

void FlashEnterUpperBankAt(uint32_t address) {
  if (FLASH_UPPER_BANK == address) {
    FlashSelectBank(FLASH_BANK_UPPER);
  }
}

uint8_t FlashReadDeviceCode() {
  Command(COMMAND_AUTOSELECT);
  return FlashReadByte(DEVICE_CODE_ADDRESS);
}

void FlashReset() { WriteFlashCycle(RESET_ADDRESS, COMMAND_RESET); }

FlashResult FlashEraseSector(uint32_t address) {
  Command(COMMAND_ERASE_SETUP);
  Unlock();
  WriteFlashCycle(address & SectorAddressMask, CONFIRM_SECTOR_ERASE);
  return FlashPollStatus(address, ERASED_STATUS);
}

FlashResult FlashProgramByte(uint32_t address, uint8_t data) {
  Command(COMMAND_PROGRAM);
  WriteFlashCycle(address, data);
  return FlashPollStatus(address, data);
}

FlashResult FlashPollStatus(uint32_t address, uint8_t expected) {
  int grace = POLL_GRACE_READS;
  uint32_t started = PlatformPollStart();
  for (uint32_t reads = 0; reads < POLL_READ_LIMIT || PlatformPollTimeLeft(started); ++reads) {
    uint8_t value = FlashReadByte(address);
    // All ones would pass for a finished erase.
    if (CurrentRun->adapter.gone) {
      return FLASH_ADAPTER_GONE;
    }
    ProgressTick();
    if ((value & STATUS_DATA_POLL) == (expected & STATUS_DATA_POLL)) {
      return FLASH_OK;
    }
    if ((value & STATUS_TIME_LIMIT) != 0 && --grace < 0) {
      return FLASH_POLL_FAILED;
    }
  }
  return FLASH_POLL_FAILED;
}

FlashGeometry FlashGeometryOf(uint8_t deviceCode) {
  if (BOOT_SECTOR_DEVICE_CODE == deviceCode) {
    return {BOOT_SECTOR_CHIP, static_cast<uint8_t>(std::size(BOOT_SECTOR_CHIP))};
  }
  return {UNIFORM_CHIP, static_cast<uint8_t>(std::size(UNIFORM_CHIP))};
}

uint32_t SectorAddressMaskOf(const FlashSector& sector) { return AddressMaskFor(sector.size); }
