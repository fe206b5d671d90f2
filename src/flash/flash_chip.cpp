// The JEDEC single-supply command set, as the chip's datasheet gives it: two
// unlock cycles, a command byte to 0x5555, and Data# polling on DQ7 with DQ5 as
// the exceeded-time-limit flag. The host adds no delays: the poll's limit is a
// count of reads, which on real hardware the platform stretches to the
// longest time a good chip may take.
#include "flash/flash_chip.h"

#include "adapter/platform.h"
#include "adapter/registers.h"
#include "common/progress.h"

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

// 8 KB boot sector, then two 4 KB parameter sectors, then 16 KB sectors.
constexpr uint32_t BOOT_SECTOR_OFFSET_MASK = 0x1FFF;
constexpr uint32_t BOOT_SECTOR_ADDRESS_MASK = 0x1E000;
constexpr uint32_t PARAMETER_SECTOR_OFFSET_MASK = 0x0FFF;
constexpr uint32_t PARAMETER_SECTOR_ADDRESS_MASK = 0x1F000;
constexpr uint32_t MAIN_SECTOR_OFFSET_MASK = 0x3FFF;
constexpr uint32_t MAIN_SECTOR_ADDRESS_MASK = 0x1C000;
constexpr uint8_t ERASES_BEFORE_PARAMETER_SECTORS = 1;
constexpr uint8_t ERASES_BEFORE_MAIN_SECTORS = 3;
constexpr uint32_t PARAMETER_SECTOR_TEST = 0x7FFE;  // nonzero throughout 0x3000-0x3FFF
constexpr uint8_t BOOT_SECTOR_CHIP_SECTORS = 10;    // 8 KB, 4 KB, 4 KB, seven of 16 KB
constexpr uint8_t UNIFORM_CHIP_SECTORS = 8;         // eight of 16 KB

void Unlock() {
  WriteFlashCycle(UNLOCK_ADDRESS_1, UNLOCK_DATA_1);
  WriteFlashCycle(UNLOCK_ADDRESS_2, UNLOCK_DATA_2);
}

void Command(uint8_t command) {
  Unlock();
  WriteFlashCycle(UNLOCK_ADDRESS_1, command);
}

void SetSectorSize(uint32_t offsetMask, uint32_t addressMask) {
  FlashSectors.SectorOffsetMask = offsetMask;
  FlashSectors.SectorAddressMask = addressMask;
}

}  // namespace

// An 8 KB sector until a pass sets the geometry of its chip.
SectorGeometry FlashSectors = {BOOT_SECTOR_OFFSET_MASK, BOOT_SECTOR_ADDRESS_MASK, 0, false};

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
  WriteFlashCycle(address & FlashSectors.SectorAddressMask, CONFIRM_SECTOR_ERASE);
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
    if (AdapterGone) {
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

void SetSectorGeometry(uint8_t deviceCode) {
  FlashSectors.BootSectorChip = BOOT_SECTOR_DEVICE_CODE == deviceCode;
  if (FlashSectors.BootSectorChip) {
    SetSectorSize(BOOT_SECTOR_OFFSET_MASK, BOOT_SECTOR_ADDRESS_MASK);
  } else {
    SetSectorSize(MAIN_SECTOR_OFFSET_MASK, MAIN_SECTOR_ADDRESS_MASK);
  }
  FlashSectors.EraseCount = 0;
}

// Only the boot-sector chip changes sector size as the pass goes on: to 4 KB
// just before the end of the 8 KB boot sector, and to 16 KB once the second
// parameter sector has been erased.
void AdvanceSectorGeometry(uint32_t address) {
  if (!FlashSectors.BootSectorChip) {
    return;
  }
  uint8_t erases = FlashSectors.EraseCount;
  if (ERASES_BEFORE_PARAMETER_SECTORS == erases && FlashSectors.SectorOffsetMask - 1 == address) {
    SetSectorSize(PARAMETER_SECTOR_OFFSET_MASK, PARAMETER_SECTOR_ADDRESS_MASK);
  } else if (ERASES_BEFORE_MAIN_SECTORS == erases && (address & PARAMETER_SECTOR_TEST) != 0) {
    SetSectorSize(MAIN_SECTOR_OFFSET_MASK, MAIN_SECTOR_ADDRESS_MASK);
  }
}

uint8_t FlashSectorCount() {
  return FlashSectors.BootSectorChip ? BOOT_SECTOR_CHIP_SECTORS : UNIFORM_CHIP_SECTORS;
}
