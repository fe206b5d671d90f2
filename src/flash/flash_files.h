// The image files of the flash operations: the dump of the flash, the ROM image
// to program or verify against, and the BIOS NOVRAM-defaults update through the
// work file "flash.tmp".
#pragma once

#include <cstdint>

constexpr char UPDATE_WORK_FILE[] = "flash.tmp";

// The defaults block is searched for from offset 1, at odd offsets only.
constexpr long DEFAULTS_SEARCH_START = 1;
constexpr uint32_t NO_BLOCK = 0;  // never an odd offset

// Searches ImageFile, positioned at DEFAULTS_SEARCH_START, for the NOVRAM
// defaults block: "TXP " and a little-endian layout version of 1 or 2, two
// bytes at a time. Returns its offset, or NO_BLOCK when there is none whose
// 256 bytes lie inside the flash.
uint32_t FindDefaultsBlock();

// Writes the adapter's NOVRAM from the files and puts what it reads back over
// the defaults block at offset of the update's copy, ImageFile. Returns the
// value for status; a copy that cannot be written is reported as such.
uint16_t PatchDefaultsBlock(uint32_t offset);

// Opens the generation's ROM image as ImageFile and checks that it holds a
// whole flash; false with the message printed (ImageFile may then be open).
bool OpenRomImage();

// True, with a message saying how to program it, when RunFlags asks for the
// update and "flash.tmp" already holds a whole flash image: an earlier update
// was cut or its programming failed, and the file may hold the only whole copy
// of the adapter's BIOS. The update must then not start. A shorter file is a
// copy cut before the flash was touched; the update replaces it.
bool UpdateImageWaiting();

// Copies, updates, programs or verifies the flash of the adapter at IoBase as
// RunFlags selects; returns the value for status.
uint16_t RunFlashOperation();
