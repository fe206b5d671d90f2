// The whole NOVRAM as one image: its interpreted fields, checksum and validity.
#pragma once

#include <cstdint>

constexpr int NVRAM_SECOND_CHIP = 0x13;
constexpr uint8_t SECOND_CHIP_MARK = 1;  // the value of secondChip on the second chip
constexpr int NVRAM_SERIAL_HIGH = 0x17;
constexpr int NVRAM_SERIAL_LOW = 0x18;  // two bytes, low first
constexpr int NVRAM_CHECKSUM = 0xFF;

// Sets the checksum byte so that the 8-bit sum of all 256 bytes is 0.
void NvramSetChecksum();
// Reads all 128 words into NvramImage; a bad image prints its message and sets
// status to 1, a valid one leaves status alone.
// Reads the whole NOVRAM for the operation's record only (the run log's serial
// number of a flash-only operation): NvramImage and status stay as they were
// and nothing is printed. Reading changes nothing on the chip.
void NvramReadForRecord();
void NvramReadImage();
// Writes NvramImage to the NOVRAM, reads it back into NvramImage and reports.
// The write succeeds only when every ready wait ended, the read-back is valid
// and it holds exactly the words written.
void NvramWriteImage();
