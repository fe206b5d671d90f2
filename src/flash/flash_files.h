// The image files of the flash operations: the dump of the flash, the ROM image
// to program or verify against, and the BIOS NOVRAM-defaults update through the
// work file "flash.tmp".
#pragma once

#include <cstdint>

constexpr char UPDATE_WORK_FILE[] = "flash.tmp";

// Set by RunFlashOperation when the update's programming or verification failed
// after the flash was touched: "flash.tmp" then holds the only whole copy of the
// patched BIOS and must not be deleted. Clear after every other run.
extern bool UpdateImageMustBeKept;

// Copies, updates, programs or verifies the flash of the adapter at IoBase as
// RunFlags selects; returns the value for status.
uint16_t RunFlashOperation();
