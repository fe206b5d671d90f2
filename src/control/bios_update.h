// The BIOS NOVRAM-defaults update: the flash copied into "flash.tmp", the
// adapter's NOVRAM written from the files, its image put over the defaults
// block of the copy, and the copy programmed back and verified.
#pragma once

#include <cstdint>

// What an update leaves for the end of its operation.
struct BiosUpdateResult {
  uint16_t status;       // the value for status
  bool imageWritten;     // this update opened "flash.tmp" for its copy
  bool imageMustBeKept;  // the programming failed once the flash was touched:
                         // "flash.tmp" holds the only whole copy of the BIOS
};

// True, with a message saying how to program it, when RunFlags asks for the
// update and "flash.tmp" already holds a whole flash image: an earlier update
// was cut or its programming failed, and the file may hold the only whole copy
// of the adapter's BIOS. The update must then not start. A shorter file is a
// copy cut before the flash was touched; the update replaces it.
bool UpdateImageWaiting();

// Runs the update on the adapter at IoBase, in the mode RunFlags selects
// (with FLAG_VERIFY_ONLY the patched copy is only verified against).
BiosUpdateResult RunBiosUpdate();

// Writes the adapter's NOVRAM from the files and puts what it reads back over
// the defaults block at offset of the update's copy, ImageFile. Returns the
// value for status; a copy that cannot be written is reported as such.
uint16_t PatchDefaultsBlock(uint32_t offset);

// Removes "flash.tmp" once the update is over, unless it holds the only whole
// copy of a BIOS that did not reach the flash, or this update did not write it.
void EndBiosUpdate(const BiosUpdateResult& update);
