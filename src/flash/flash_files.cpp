// The flash operations' files. A dump copies the flash into the generation's
// save file; the update copies it into "flash.tmp", replaces the NOVRAM defaults
// block found in the copy with the adapter's freshly written NOVRAM image and
// programs the copy back; otherwise the generation's ROM image is programmed or
// verified against.
#include "flash/flash_files.h"

#include <cstdio>

#include "adapter/platform.h"
#include "adapter/registers.h"
#include "common/dos_file.h"
#include "common/messages.h"
#include "common/progress.h"
#include "common/stop_request.h"
#include "flash/flash_chip.h"
#include "flash/flash_program.h"
#include "novram/nvram_image.h"
#include "novram/serial_number.h"
#include "nvdef/image_assembly.h"
#include "program_state.h"
#include "run_flags.h"

namespace {

constexpr char DUMP_FILE_GEN1[] = "nx4xrom.sav";
constexpr char DUMP_FILE_GEN2[] = "nx46rom.sav";

// The defaults block begins with "TXP " and a little-endian layout version of
// 1 or 2, and is only looked for at odd offsets, two bytes at a time.
constexpr uint32_t SEARCH_UNIT = 2;
constexpr uint8_t SIGNATURE_FIRST[SEARCH_UNIT] = {'T', 'X'};
constexpr uint8_t SIGNATURE_SECOND[SEARCH_UNIT] = {'P', ' '};
constexpr uint16_t LAYOUT_VERSION_1 = 1;
constexpr uint16_t LAYOUT_VERSION_2 = 2;
constexpr int BLOCK_UNITS = 3;  // two signature units and the version

// Closes ImageFile on every way out of RunFlashOperation.
struct ImageFileCloser {
  ~ImageFileCloser() { CloseDosFile(&ImageFile); }
};

bool Generation2() { return (RunFlags & FLAG_GEN2) != 0; }
bool Updating() { return (RunFlags & FLAG_UPDATE_DEFAULTS) != 0; }

bool SayDiskFull() {
  Say("\nERROR: Not enought space on disk. You need at least\n");
  Say("         131072 bytes available for Update operation\n");
  return false;
}

long FileSize(FILE* file) {
  if (0 != fseek(file, 0, SEEK_END)) {
    return 0;
  }
  long size = ftell(file);
  fseek(file, 0, SEEK_SET);
  return size < 0 ? 0 : size;
}

bool OpenCopyFile() {
  const char* name = Updating()      ? UPDATE_WORK_FILE
                     : Generation2() ? DUMP_FILE_GEN2
                                     : DUMP_FILE_GEN1;
  ImageFile = OpenDosFile(name, "wb+");
  if (ImageFile == nullptr) {
    Say("\nError trying to open %s\n", name);
    return false;
  }
  UpdateImageWritten = Updating();
  return true;
}

// Leaves the upper bank selected. A stop ends the copy between two reads,
// without a message: the run ends and says why.
bool CopyFlashToFile() {
  ProgressScope progress("reading flash", "bytes", FLASH_LENGTH);
  for (uint32_t address = 0; address < FLASH_LENGTH; ++address) {
    if (StopRequested()) {
      return false;
    }
    FlashEnterUpperBankAt(address);
    if (EOF == putc(FlashReadByte(address), ImageFile)) {
      return SayDiskFull();
    }
    ProgressAt(address + 1);
  }
  // The last buffered bytes reach the disk only now, and may not fit either.
  if (0 != fflush(ImageFile)) {
    return SayDiskFull();
  }
  return true;
}

bool UnitMatches(int unitsMatched, const uint8_t* unit) {
  switch (unitsMatched) {
    case 0:
      return SIGNATURE_FIRST[0] == unit[0] && SIGNATURE_FIRST[1] == unit[1];
    case 1:
      return SIGNATURE_SECOND[0] == unit[0] && SIGNATURE_SECOND[1] == unit[1];
    default: {
      uint16_t version = static_cast<uint16_t>(unit[0] | (unit[1] << 8));
      return LAYOUT_VERSION_1 == version || LAYOUT_VERSION_2 == version;
    }
  }
}

// Every way in which the update's copy cannot be written ends with this one
// message; false for the caller to pass on.
bool SayCopyNotWritten() {
  Say("Error Writing File FLASH.TMP!");
  return false;
}

bool SeekCopy(long offset) {
  if (0 != fseek(ImageFile, offset, SEEK_SET)) {
    return SayCopyNotWritten();
  }
  return true;
}

// The block of a BIOS never carries a serial number, a second-chip mark or a checksum.
void ClearAdapterFields() {
  NvramImage[NVRAM_SERIAL_LOW] = 0;
  NvramImage[NVRAM_SERIAL_LOW + 1] = 0;
  NvramImage[NVRAM_SERIAL_HIGH] = 0;
  NvramImage[NVRAM_SECOND_CHIP] = 0;
  NvramImage[NVRAM_CHECKSUM] = 0;
}

}  // namespace

uint16_t PatchDefaultsBlock(uint32_t offset) {
  if (!SeekCopy(static_cast<long>(offset))) {
    return STATUS_FAILED;
  }
  KeepSerialFromNvram('u');
  ProgramNvramFromFiles();
  if (STATUS_OK != status) {
    return status;
  }
  ClearAdapterFields();
  if (NVRAM_IMAGE_SIZE != fwrite(NvramImage, 1, NVRAM_IMAGE_SIZE, ImageFile)) {
    SayCopyNotWritten();
    return STATUS_FAILED;
  }
  return STATUS_OK;
}

namespace {

// Reprogramming an unchanged copy would report success for an update that did nothing.
uint16_t UpdateDefaultsBlock() {
  if (!SeekCopy(DEFAULTS_SEARCH_START)) {
    return STATUS_FAILED;
  }
  uint32_t offset = FindDefaultsBlock();
  if (NO_BLOCK == offset) {
    Say("\nNo NOVRAM defaults block found in the flash BIOS at I/O Address %04X\n", IoBase);
    return STATUS_FAILED;
  }
  if (StopRequested()) {
    return STATUS_FAILED;
  }
  return PatchDefaultsBlock(offset);
}

// The patched copy is the only whole BIOS once the first sector is erased, so
// it must be on the disk, not in a cache that a power cut takes with it.
bool SyncPatchedCopy() {
  if (0 != SyncDosFile(ImageFile, UPDATE_WORK_FILE)) {
    return SayCopyNotWritten();
  }
  return true;
}

uint16_t ProgramFromImageFile() {
  if (StopRequested()) {
    return STATUS_FAILED;
  }
  bool programs = (RunFlags & FLAG_VERIFY_ONLY) == 0;
  // On a real PC a driver may have taken the adapter since the operation began.
  if (programs && !PlatformCheckAdapter(IoBase)) {
    return STATUS_FAILED;
  }
  WriteControl(CONTROL_FLASH_PASS);
  if (programs) {
    BeginUncutPass("flash programming and verification");
  }
  FlashResult result = ProgramAndVerifyFlash(FLASH_LENGTH);
  if (programs) {
    EndUncutPass();
  }
  if (FLASH_OK != result) {
    UpdateImageMustBeKept = programs && Updating();
    return STATUS_FAILED;
  }
  return STATUS_OK;
}

}  // namespace

// A unit that fails is not looked at again, so a signature beginning inside a
// failed attempt is passed over; the search ends with the last whole unit of
// the copy. A block is only taken when all its 256 bytes lie in the flash: the
// patch of one that starts nearer the end would write past the copy, and the
// part beyond the flash would be dropped without a word. Any later signature
// would lie nearer still, so the search ends there.
uint32_t FindDefaultsBlock() {
  int unitsMatched = 0;
  uint8_t unit[SEARCH_UNIT];
  uint32_t offset = DEFAULTS_SEARCH_START;
  while (offset < FLASH_LENGTH && SEARCH_UNIT == fread(unit, 1, SEARCH_UNIT, ImageFile)) {
    offset += SEARCH_UNIT;
    if (!UnitMatches(unitsMatched, unit)) {
      unitsMatched = 0;
    } else if (BLOCK_UNITS == ++unitsMatched) {
      uint32_t block = offset - BLOCK_UNITS * SEARCH_UNIT;
      return FLASH_LENGTH - NVRAM_IMAGE_SIZE >= block ? block : NO_BLOCK;
    }
  }
  return NO_BLOCK;
}

// A short image would be programmed with its last byte repeated to the end of
// the chip; it is refused before anything is erased or compared.
bool OpenRomImage() {
  const char* name = Generation2() ? RomFileNameGen2 : RomFileNameGen1;
  ImageFile = OpenDosFile(name, "rb");
  if (ImageFile == nullptr) {
    Say("\nError trying to open %s\n", name);
    return false;
  }
  long size = FileSize(ImageFile);
  if (static_cast<long>(FLASH_LENGTH) > size) {
    Say("\nError: %s is %ld bytes long, a flash image is 131072 bytes\n", name, size);
    return false;
  }
  return true;
}

bool UpdateImageWaiting() {
  if ((RunFlags & FLAG_UPDATE_DEFAULTS) == 0) {
    return false;
  }
  UniqueFile kept(OpenDosFile(UPDATE_WORK_FILE, "rb"));
  if (!kept || static_cast<long>(FLASH_LENGTH) > FileSize(kept.get())) {
    return false;
  }
  Say("\nThe update at I/O Address %04X is not started: %s holds the whole BIOS image of an "
      "earlier update that did not end\n",
      IoBase, UPDATE_WORK_FILE);
  if (Generation2()) {
    Say("Copy it to %s, program it with /F %04X and delete it once the flash is verified\n",
        RomFileNameGen2, IoBase);
  } else {
    Say("Program it with /O %s /F %04X and delete it once the flash is verified\n",
        UPDATE_WORK_FILE, IoBase);
  }
  return true;
}

uint16_t RunFlashOperation() {
  UpdateImageMustBeKept = false;
  UpdateImageWritten = false;
  SavedRegValue = ReadAdapterRegister(REG_SAVED);
  ImageFileCloser closer;
  if (Updating() || (RunFlags & FLAG_SAVE_FLASH) != 0) {
    if (!OpenCopyFile() || !CopyFlashToFile()) {
      return STATUS_FAILED;
    }
    if ((RunFlags & FLAG_SAVE_FLASH) != 0) {
      return status;
    }
    uint16_t patched = UpdateDefaultsBlock();
    if (STATUS_OK != patched) {
      return patched;
    }
    if (!SyncPatchedCopy()) {
      return STATUS_FAILED;
    }
  } else if (!OpenRomImage()) {
    return STATUS_FAILED;
  }
  return ProgramFromImageFile();
}
