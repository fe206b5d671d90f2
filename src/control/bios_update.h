// The BIOS NOVRAM-defaults update: the flash copied into memory and kept on
// the disk as "flash.tmp", the adapter's NOVRAM written from the files, its
// image put over the defaults block of the copy, and the copy programmed back
// and verified.
#pragma once

#include <cstdint>

#include "control/kept_image.h"

// What an update leaves for the end of its operation.
struct BiosUpdateResult {
  uint16_t status;       // the value for status
  bool imageMustBeKept;  // the programming failed once an erase reached the flash:
                         // "flash.tmp" holds the only whole copy of the BIOS
};

// Runs the update on the adapter at IoBase, with the kept copy that
// ClaimKeptImage made for it, in the mode RunFlags selects (with
// FLAG_VERIFY_ONLY the patched image is only verified against).
BiosUpdateResult RunBiosUpdate(const KeptImage* kept);

// Writes the adapter's NOVRAM from the files and puts what it reads back over
// the defaults block at offset of the update's image, ImageFile. Returns the
// value for status; an image that cannot be written is reported as such.
uint16_t PatchDefaultsBlock(uint32_t offset);

// Removes "flash.tmp" once the update is over, unless it holds the only whole
// copy of a BIOS that did not reach the flash; either way lets it go.
void EndBiosUpdate(const BiosUpdateResult& update, KeptImage* kept);
