// The PCI option-ROM header of a BIOS image: 0x55 0xAA, and at the offset in
// bytes 0x18-0x19 the PCI data structure ("PCIR") naming the vendor and
// device the BIOS is for.
#pragma once

#include <cstdint>

struct OptionRomIds {
  uint16_t vendorId;
  uint16_t deviceId;
};

// True, with the IDs, when image (length bytes) begins with an option-ROM
// header whose PCI data structure lies inside it; false for an image without one.
bool ReadOptionRomIds(const uint8_t* image, uint32_t length, OptionRomIds* ids);
