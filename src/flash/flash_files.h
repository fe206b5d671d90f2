// The image files of the flash operations: the dump of the flash, the ROM image
// to program or verify against, and the BIOS NOVRAM-defaults update through the
// work file "flash.tmp".
#pragma once

#include <cstdint>

constexpr char UPDATE_WORK_FILE[] = "flash.tmp";

// Copies, updates, programs or verifies the flash of the adapter at IoBase as
// RunFlags selects; returns the value for status.
uint16_t RunFlashOperation();
