// The BIOS version a BIOS image carries behind the marker "$$NXVER": found by
// scanning the flash, or the open image file, and shown.
#pragma once

#include <cstdint>

// Scans the first length bytes of the flash and prints the current version when
// the marker is there; then, when ImageFile is open, ShowImageVersion. Leaves
// the lower bank selected.
void ShowFlashVersion(uint32_t length);
// Scans ImageFile from its start and prints the new version when the marker is
// there; leaves the file at offset 0.
void ShowImageVersion(uint32_t length);
