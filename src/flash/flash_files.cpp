// The flash operations' files. A dump copies the flash into the generation's
// save file; otherwise the generation's ROM image is programmed or verified
// against. The update's image is copied from the flash the same way as a dump,
// into memory, and its NOVRAM defaults block is found and patched here.
#include "flash/flash_files.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <climits>

#include "adapter/platform.h"
#include "adapter/registers.h"
#include "base/safe_open.h"
#include "base/stop_request.h"
#include "common/dos_file.h"
#include "common/messages.h"
#include "common/operation_record.h"
#include "common/progress.h"
#include "common/run_context.h"
#include "flash/flash_program.h"
#include "flash/kept_image_record.h"
#include "flash/option_rom.h"
#include "novram/nvram_image.h"
#include "platform/pci_ids.h"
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

// What the update programs and verifies: the flash as copied, then patched.
// It lives in memory, where nobody else can change it during the pass.
uint8_t UpdateImage[FLASH_LENGTH];
// The ROM image as read, whole, before anything was erased: a file changed or
// cut during the pass changes nothing that is programmed or compared with.
uint8_t RomImage[FLASH_LENGTH];
// The bytes behind ImageFile while it is one of the two images above.
const uint8_t* ImageBytes = nullptr;
// What follows the ROM image's 131,072 bytes, when it is the record of a kept
// image (flash/kept_image_record.h): such an image is an update's, of one adapter.
bool RomImageIsKept = false;
KeptImageRecord RomImageRecord{};
// The ROM image's name for this adapter, as OpenRomImage chose it.
const char* RomImageName = nullptr;

bool Generation2() { return (RunFlags & FLAG_GEN2) != 0; }

constexpr char ROM_FILE_GEN1_DEFAULT[] = "nx45rom.bin";

// A generation-2 adapter has no image name of its own on the command line: /O
// names its image when the file is the kept image of that very adapter. The
// look is quiet; what is programmed is checked again on the bytes read.
bool OptionNamesKeptImageOfAdapter() {
  if (0 == strcasecmp(RomFileNameGen1, ROM_FILE_GEN1_DEFAULT)) {
    return false;
  }
  char found[PATH_MAX];
  SafeFile file = SafeOpen(FindDosName(RomFileNameGen1, found), OPEN_INPUT);
  uint8_t tail[KEPT_RECORD_LENGTH];
  KeptImageRecord record{};
  return file.ok() &&
         static_cast<ssize_t>(sizeof tail) == pread(file.fd(), tail, sizeof tail, FLASH_LENGTH) &&
         ParseKeptRecord(tail, sizeof tail, &record) &&
         KeptImageBelongsTo(record, CurrentRun->adapter.adapter);
}

const char* ChooseRomImage() {
  if (!Generation2()) {
    return RomFileNameGen1;
  }
  return OptionNamesKeptImageOfAdapter() ? RomFileNameGen1 : RomFileNameGen2;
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

// The image file's bytes go to RomImage; a file shorter than the flash is
// refused. A longer one is programmed with its first FLASH_LENGTH bytes, and
// when the rest is a kept image's record, that is kept for the check of the
// adapter it is programmed onto.
bool ReadRomImage(FILE* file, const char* name) {
  size_t size = fread(RomImage, 1, FLASH_LENGTH, file);
  uint8_t tail[KEPT_RECORD_LENGTH + 1];
  size_t tailSize = FLASH_LENGTH == size ? fread(tail, 1, sizeof tail, file) : 0;
  RomImageIsKept = ParseKeptRecord(tail, tailSize, &RomImageRecord);
  if (0 != ferror(file)) {
    Say("\nError trying to read %s\n", name);
    RecordFileFailure(FAILURE_FILE_REFUSED, name);
    return false;
  }
  if (FLASH_LENGTH > size) {
    Say("\nError: %s is %ld bytes long, a flash image is 131072 bytes\n", name,
        static_cast<long>(size));
    RecordFileFailure(FAILURE_FILE_REFUSED, name);
    return false;
  }
  return true;
}

bool OpenImageInMemory(uint8_t* bytes, const char* mode, const char* name) {
  ImageFile = fmemopen(bytes, FLASH_LENGTH, mode);
  if (ImageFile == nullptr) {
    Say("\nError trying to open %s\n", name);
    return false;
  }
  ImageBytes = bytes;
  return true;
}

// A dump is written beside the one before and replaces it only when whole.
bool OpenFlashDump() {
  const char* name = Generation2() ? DUMP_FILE_GEN2 : DUMP_FILE_GEN1;
  ImageFile = ReplaceDosFile(name, "wb+");
  if (ImageFile == nullptr) {
    Say("\nError trying to open %s\n", name);
    return false;
  }
  return true;
}

}  // namespace

ImageFileCloser::~ImageFileCloser() {
  CloseDosFile(&ImageFile);
  ImageBytes = nullptr;
}

bool SayDiskFull() {
  Say("\nERROR: Not enought space on disk. You need at least\n");
  Say("         131072 bytes available for Update operation\n");
  return false;
}

// The file's name in capitals, as DOS shows it: "FLASH.TMP".
bool SayCopyNotWritten() {
  char name[FILE_NAME_SIZE];
  size_t i = 0;
  for (; '\0' != CurrentRun->adapter.updateWorkFile[i] && i < sizeof name - 1; ++i) {
    name[i] = static_cast<char>(
        toupper(static_cast<unsigned char>(CurrentRun->adapter.updateWorkFile[i])));
  }
  name[i] = '\0';
  Say("Error Writing File %s!", name);
  return false;
}

// "r+": a stream opened to write ("w") would end the buffer with a NUL in
// place of the image's last byte once the image fills it.
bool OpenUpdateImage() {
  return OpenImageInMemory(UpdateImage, "r+", CurrentRun->adapter.updateWorkFile);
}

const uint8_t* UpdateImageBytes() {
  if (0 != fflush(ImageFile)) {
    SayCopyNotWritten();
    return nullptr;
  }
  return UpdateImage;
}

// A stop ends the copy between two reads, without a message: the run ends
// and says why.
bool CopyFlashToFile() {
  ProgressScope progress("reading flash", "bytes", FLASH_LENGTH);
  for (uint32_t address = 0; address < FLASH_LENGTH; ++address) {
    if (StopRequested()) {
      return false;
    }
    FlashEnterUpperBankAt(address);
    uint8_t byte = FlashReadByte(address);
    if (CurrentRun->adapter.gone) {
      return false;
    }
    RecordReadBackByte(address, byte);
    if (EOF == putc(byte, ImageFile)) {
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

uint32_t SearchUpdateCopy() {
  if (!SeekCopy(DEFAULTS_SEARCH_START)) {
    return NO_BLOCK;
  }
  uint32_t offset = FindDefaultsBlock();
  if (NO_BLOCK == offset) {
    Say("\nNo NOVRAM defaults block found in the flash BIOS at I/O Address %04X\n", IoBase);
  }
  return offset;
}

bool WriteDefaultsBlock(uint32_t offset) {
  if (!SeekCopy(static_cast<long>(offset))) {
    return false;
  }
  ClearAdapterFields();
  if (NVRAM_IMAGE_SIZE != fwrite(NvramImage, 1, NVRAM_IMAGE_SIZE, ImageFile)) {
    return SayCopyNotWritten();
  }
  return true;
}

// The file is read whole, and closed, before anything is erased or compared;
// a short image, which would be programmed with its last byte repeated to
// the end of the chip, is refused then.
bool OpenRomImage() {
  const char* name = ChooseRomImage();
  RomImageName = name;
  UniqueFile file(OpenDosFile(name, "rb"));
  if (file == nullptr) {
    Say("\nError trying to open %s\n", name);
    RecordFileFailure(FAILURE_FILE_MISSING, name);
    return false;
  }
  return ReadRomImage(file.get(), name) && OpenImageInMemory(RomImage, "r", name);
}

// What the image's option-ROM header says against the adapter at IoBase, in
// mismatch (empty when the header names this adapter).
void DescribeMismatch(const char* name, const OptionRomIds& ids, char (&mismatch)[160]) {
  uint16_t deviceId = Generation2() ? NXA4600_DEVICE_ID : TXP4500_DEVICE_ID;
  mismatch[0] = '\0';
  if (NORVEX_VENDOR_ID != ids.vendorId) {
    snprintf(mismatch, sizeof mismatch,
             "%s is a BIOS for vendor %04X; the adapter at %04X is from vendor %04X", name,
             ids.vendorId, IoBase, NORVEX_VENDOR_ID);
  } else if (deviceId != ids.deviceId) {
    snprintf(mismatch, sizeof mismatch,
             "%s is a BIOS for device %04X; the adapter at %04X is a %04X", name, ids.deviceId,
             IoBase, deviceId);
  }
}

namespace {

// A kept image goes back only to the adapter it was read from, and only as it
// was kept: the first is what the update meant for that board, not for
// another; the second tells an image changed since from the one that was.
bool KeptImageFitsAdapter(const char* name) {
  char keptFrom[KEPT_TEXT_SIZE];
  char current[KEPT_TEXT_SIZE];
  DescribeAdapter(RomImageRecord.adapter, keptFrom);
  DescribeAdapter(CurrentRun->adapter.adapter, current);
  if (!KeptRecordMatches(RomImageRecord, RomImage)) {
    Say("\nError: %s cannot be trusted as the image of an earlier update, as it was changed "
        "after it was kept\n",
        name);
  } else if (!KeptImageBelongsTo(RomImageRecord, CurrentRun->adapter.adapter)) {
    Say("\nError: %s is the kept image of %s; it is not programmed onto %s\n", name, keptFrom,
        current);
  } else {
    return true;
  }
  RecordFileFailure(FAILURE_FILE_REFUSED, name);
  return false;
}

}  // namespace

// An image whose option-ROM header names another adapter is refused before
// anything is erased, unless a lab's TXP_FLASH_ALLOW_MISMATCH allows it (with
// a warning). One without a header cannot be told apart and is programmed as
// it is, with a warning. Only the programming asks: a verification changes
// nothing on the chip.
bool RomImageFitsAdapter() {
  if ((RunFlags & FLAG_VERIFY_ONLY) != 0) {
    return true;
  }
  const char* name = RomImageName;
  if (RomImageIsKept) {
    return KeptImageFitsAdapter(name);
  }
  OptionRomIds ids{};
  if (!ReadOptionRomIds(RomImage, FLASH_LENGTH, &ids)) {
    Warn("%s has no option-ROM header naming the adapter it is for; it is programmed as it is\n",
         name);
    return true;
  }
  char mismatch[160];
  DescribeMismatch(name, ids, mismatch);
  if ('\0' == mismatch[0]) {
    return true;
  }
  if (CurrentRun->flashAllowMismatch) {
    Warn("%s; programmed all the same, as TXP_FLASH_ALLOW_MISMATCH=1 allows\n", mismatch);
    return true;
  }
  Say("\nError: %s\n", mismatch);
  RecordFileFailure(FAILURE_FILE_REFUSED, name);
  return false;
}

// On a real PC a driver may have taken the adapter since the operation began.
bool FlashPassMayStart() {
  if (StopRequested()) {
    return false;
  }
  bool programs = (RunFlags & FLAG_VERIFY_ONLY) == 0;
  return !programs || PlatformCheckAdapter(IoBase);
}

FlashResult ProgramFromImageFile() {
  bool programs = (RunFlags & FLAG_VERIFY_ONLY) == 0;
  WriteControl(CONTROL_FLASH_PASS);
  if (programs) {
    fflush(ImageFile);  // the update's patch reaches ImageBytes
    if (ImageBytes != nullptr) {
      RecordProgrammedImage(ImageBytes, FLASH_LENGTH);
    }
    BeginUncutPass("flash programming and verification");
  }
  FlashResult result = ProgramAndVerifyFlash(FLASH_LENGTH);
  if (programs) {
    EndUncutPass();
  }
  return result;
}

uint16_t RunFlashOperation() {
  SavedRegValue = ReadAdapterRegister(REG_SAVED);
  ImageFileCloser closer;
  if ((RunFlags & FLAG_SAVE_FLASH) != 0) {
    if (!OpenFlashDump() || !CopyFlashToFile()) {
      return STATUS_FAILED;
    }
    // The dump takes the old one's place only once it is whole on the disk.
    if (0 != CommitDosFile(&ImageFile)) {
      SayDiskFull();
      return STATUS_FAILED;
    }
    return status;
  }
  if (!OpenRomImage() || !FlashPassMayStart() || !RomImageFitsAdapter()) {
    return STATUS_FAILED;
  }
  return FLASH_OK == ProgramFromImageFile() ? STATUS_OK : STATUS_FAILED;
}
