// Building a NOVRAM image from the definition and value files and writing it.
//
// The image is a string of 2048 bits: bit n is bit (n mod 8) of byte (n div 8).
// Fields lie from bit 0 up in the order of the definition file, each as wide
// as the run of one-bits its mask has from bit 0.
#pragma once

#include <cstdint>

// Rebuilds NvramImage from DefinitionFile (read from its first line) and the
// value file, stamps the serial number, the second-chip mark and the checksum,
// and writes it to the adapter's NOVRAM. The outcome is status; a stop asked
// for before the write begins ends it with status 1 and the NOVRAM untouched.
void ProgramNvramFromFiles();

// ORs every field of DefinitionFile, read from its first line, with the value
// file's values into NvramImage (which the caller has cleared): the image
// alone, without the serial number, the checksum or a write. False (status 1)
// when either file fails.
bool BuildImageFromFiles();

int FieldWidth(uint32_t mask);

// False, with the refusal of the field's definition line, when a field of the
// mask's width at offset would run past the image's last bit.
bool FieldFitsImage(uint16_t offset, uint32_t mask);

// ORs the 32 bits of value into NvramImage from bit offset up; bits that would
// fall past the end of the image are dropped.
void OrIntoImage(uint16_t offset, uint32_t value);

// The 32 bits of NvramImage from bit offset up; bits past the end read 0.
uint32_t ImageWindow(uint16_t offset);
