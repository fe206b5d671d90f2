// Writing a whole image from ImageFile into the flash, sector by sector, and
// comparing the flash with the file afterwards.
#pragma once

#include <cstdint>

#include "flash/flash_chip.h"

// Programs (unless FLAG_VERIFY_ONLY) and verifies the first length bytes from
// the open ImageFile. Returns FLASH_OK, FLASH_MISCOMPARE, FLASH_ERASE_FAILED,
// FLASH_PROGRAM_FAILED, FLASH_ADAPTER_GONE or FLASH_NO_DEVICE; the caller
// writes 1 to REG_CONTROL first.
FlashResult ProgramAndVerifyFlash(uint32_t length);

// True when the last pass sent the chip an erase command: until then a pass
// that fails (no device code, a card gone, a stop) has left the flash as it
// was.
bool FlashPassSentErase();
