// The whole NOVRAM as one image: its interpreted fields, checksum and validity.
#pragma once

#include <cstdint>

constexpr int NVRAM_SECOND_CHIP = 0x13;
constexpr int NVRAM_SERIAL_HIGH = 0x17;
constexpr int NVRAM_SERIAL_LOW = 0x18;  // two bytes, low first
constexpr int NVRAM_CHECKSUM = 0xFF;

void NvramSetChecksum();
void NvramReadImage();
void NvramWriteImage();
