// The image files of the flash operations: the dump of the flash, the ROM image
// to program or verify against, and the pieces of the BIOS NOVRAM-defaults
// update that work on its copy of the flash, held in memory (the update's
// sequence, and its kept copy "flash.tmp", are control/'s).
#pragma once

#include <cstdint>

#include "common/run_context.h"
#include "flash/flash_chip.h"
#include "program_state.h"

// A station run's update of the adapter at an I/O address keeps its copy
// under a name of that adapter's own: "flash0300.tmp".
constexpr char STATION_WORK_FILE_FORMAT[] = "flash%04x.tmp";

// The update's kept copy is the adapter context's updateWorkFile:
// UPDATE_WORK_FILE, or in a station run a name of the adapter's own, so that
// the updates of adapters that run at once never share a copy.

// The defaults block is searched for from offset 1, at odd offsets only.
constexpr long DEFAULTS_SEARCH_START = 1;
constexpr uint32_t NO_BLOCK = 0;  // never an odd offset

// Closes ImageFile on every way out of an operation that opens it.
struct ImageFileCloser {
  ~ImageFileCloser();
};

// Opens the update's image in memory, empty, as ImageFile; false with the
// message printed.
bool OpenUpdateImage();
// The FLASH_LENGTH bytes of the update's image as ImageFile holds them now;
// null, with the message printed, when they cannot be had.
const uint8_t* UpdateImageBytes();
// Copies the whole flash into ImageFile; false with the message printed, or
// silently when a stop was asked for. Leaves the upper bank selected.
bool CopyFlashToFile();

// Searches ImageFile, positioned at DEFAULTS_SEARCH_START, for the NOVRAM
// defaults block: "TXP " and a little-endian layout version of 1 or 2, two
// bytes at a time. Returns its offset, or NO_BLOCK when there is none whose
// 256 bytes lie inside the flash.
uint32_t FindDefaultsBlock();
// The defaults block of the update's image, ImageFile, searched from
// DEFAULTS_SEARCH_START; NO_BLOCK with the message printed when there is none
// or the copy cannot be searched.
uint32_t SearchUpdateCopy();
// Puts NvramImage, without the fields that belong to one adapter only, over
// the defaults block at offset of the update's image; false with the message
// printed when the image cannot be written.
bool WriteDefaultsBlock(uint32_t offset);
// The one message for every way in which the update's copy cannot be written;
// false for the caller to pass on.
bool SayCopyNotWritten();
// The message for a copy of the flash that does not fit on the disk; false.
bool SayDiskFull();

// Reads the generation's ROM image whole into memory, checks that it holds a
// whole flash and opens that memory as ImageFile; false with the message
// printed. The file itself is closed again before this returns.
bool OpenRomImage();

// False, with the message printed, when the ROM image OpenRomImage read is to
// be programmed and its option-ROM header names another adapter than the one
// at IoBase; an image without such a header passes, with a warning.
bool RomImageFitsAdapter();

// True when the programming or verification pass may begin: no stop was asked
// for and, when it programs, the adapter may still be driven. Nothing has been
// written to the flash when it is false.
bool FlashPassMayStart();
// Programs and verifies the flash from ImageFile, or with FLAG_VERIFY_ONLY
// only verifies it. A programming pass records the whole image in memory as
// what it programs, whatever part of it reaches the chip.
FlashResult ProgramFromImageFile();

// Copies, programs or verifies the flash of the adapter at IoBase as RunFlags
// selects (FLAG_SAVE_FLASH, FLAG_VERIFY_ONLY); returns the value for status.
uint16_t RunFlashOperation();
