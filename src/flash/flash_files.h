// The image files of the flash operations: the dump of the flash, the ROM image
// to program or verify against, and the BIOS NOVRAM-defaults update through the
// work file "flash.tmp".
#pragma once

#include <cstdint>

constexpr char UPDATE_WORK_FILE[] = "flash.tmp";

// True, with a message saying how to program it, when RunFlags asks for the
// update and "flash.tmp" already holds a whole flash image: an earlier update
// was cut or its programming failed, and the file may hold the only whole copy
// of the adapter's BIOS. The update must then not start. A shorter file is a
// copy cut before the flash was touched; the update replaces it.
bool UpdateImageWaiting();

// Copies, updates, programs or verifies the flash of the adapter at IoBase as
// RunFlags selects; returns the value for status.
uint16_t RunFlashOperation();
