// Each sector is erased just before its first byte is programmed, and every
// byte gets its own program command and poll; the chip is never erased whole.
// With FlashSkipUnchanged each sector is first compared with the image: one
// that holds it already is neither erased nor programmed, and in a sector that
// is erased the bytes the image leaves at 0xFF, which the erase has set, get
// no program command. The verification reads back every byte either way.
#include "flash/flash_program.h"

#include <stdlib.h>
#include <string.h>

#include <cstdio>

#include "base/stop_request.h"
#include "common/messages.h"
#include "common/operation_record.h"
#include "common/progress.h"
#include "flash/flash_chip.h"
#include "flash/version_marker.h"
#include "program_state.h"
#include "run_flags.h"

namespace {

constexpr int MISCOMPARE_LIMIT = 25;  // the comparison gives up after this many differences
constexpr uint8_t ERASED_BYTE = 0xFF;
constexpr uint8_t NO_DEVICE_CODE = 0xFF;
constexpr const char* SKIP_SETTING = "TXP_FLASH_SKIP_UNCHANGED";
constexpr int PROGRESS_TEXT_SIZE = 64;

enum SectorPlan {
  SECTOR_ERASED,      // erased, its bytes programmed
  SECTOR_LEFT_ALONE,  // it holds the image already
};

// The sectors of this pass left alone so far ("1 2 5"), and what the progress
// line calls the programming, which names them.
char SkippedSectors[PROGRESS_TEXT_SIZE];
// The skipped sectors' numbers follow the words, so the line has room for both.
char ProgrammingText[sizeof "programming flash (unchanged sectors skipped: )" + PROGRESS_TEXT_SIZE];

// ImageFile holds the whole image in memory, read before the pass began, so
// no read within the flash's length comes short; one that did would leave the
// byte as it was.
void ReadImageByte(uint8_t* data) {
  int c = getc(ImageFile);
  if (EOF != c) {
    *data = static_cast<uint8_t>(c);
  }
}

bool StartsSector(uint32_t address) { return 0 == (address & FlashSectors.SectorOffsetMask); }

// One past the last address of the sector that starts at address.
uint32_t SectorEnd(uint32_t address, uint32_t length) {
  uint32_t end = (address | FlashSectors.SectorOffsetMask) + 1;
  return end < length ? end : length;
}

uint32_t SectorNumber() { return FlashSectors.EraseCount + 1U; }

// first is the sector's first image byte, already read; the rest are read
// here and the file is put back where it was. The comparison ends at the
// first difference, since the sector is then erased whatever follows.
bool SectorHoldsImage(uint32_t address, uint32_t end, uint8_t first) {
  ProgressBegin("comparing flash sector", "", FlashSectorCount());
  ProgressAt(SectorNumber());
  long resume = ftell(ImageFile);
  uint8_t expected = first;
  bool same = FlashReadByte(address) == expected;
  for (uint32_t next = address + 1; next < end && same && !AdapterGone; ++next) {
    ReadImageByte(&expected);
    same = FlashReadByte(next) == expected;
  }
  fseek(ImageFile, resume, SEEK_SET);
  return same;
}

void NameProgramming() {
  if ('\0' == SkippedSectors[0]) {
    snprintf(ProgrammingText, sizeof ProgrammingText, "programming flash");
  } else {
    snprintf(ProgrammingText, sizeof ProgrammingText,
             "programming flash (unchanged sectors skipped: %s)", SkippedSectors);
  }
}

// The boot-sector chip's sector sizes follow the count of sectors erased, so
// a sector left alone counts as erased: the pass then meets the same sector
// boundaries, with the same erase masks, as a pass that erases every sector.
void LeaveSectorAlone() {
  size_t used = strlen(SkippedSectors);
  snprintf(SkippedSectors + used, sizeof SkippedSectors - used, "%s%u", 0 == used ? "" : " ",
           SectorNumber());
  NameProgramming();
  ++FlashSectors.EraseCount;
  RecordFlashSectorSkipped();
}

FlashResult EraseSectorAt(uint32_t address) {
  ProgressBegin("erasing flash sector", "", FlashSectorCount());
  ProgressAt(SectorNumber());
  FlashResult erased = FlashEraseSector(address);
  if (FLASH_ADAPTER_GONE == erased) {
    return erased;
  }
  if (FLASH_OK != erased) {
    Say("\nError Erasing Flash at I/O Address %04X\n", IoBase);
    RecordFailure(FAILURE_ERASE_FAILED, static_cast<long>(address), FlashSectors.EraseCount);
    return FLASH_ERASE_FAILED;
  }
  ++FlashSectors.EraseCount;
  RecordFlashSectorErased();
  return FLASH_OK;
}

FlashResult BeginSector(uint32_t address, uint32_t length, uint8_t first, SectorPlan* plan) {
  FlashEnterUpperBankAt(address);
  bool holdsImage =
      FlashSkipUnchanged && SectorHoldsImage(address, SectorEnd(address, length), first);
  if (AdapterGone) {
    return FLASH_ADAPTER_GONE;
  }
  if (holdsImage) {
    LeaveSectorAlone();
    *plan = SECTOR_LEFT_ALONE;
    return FLASH_OK;
  }
  FlashResult erased = EraseSectorAt(address);
  if (FLASH_OK != erased) {
    return erased;
  }
  *plan = SECTOR_ERASED;
  ProgressBegin(ProgrammingText, "bytes", length);
  ProgressAt(address);
  return FLASH_OK;
}

bool NeedsProgramCommand(SectorPlan plan, uint8_t data) {
  if (!FlashSkipUnchanged) {
    return true;
  }
  return SECTOR_ERASED == plan && ERASED_BYTE != data;
}

// A JEDEC chip has no device code 0xFF: that is what the data lines read when
// no chip drives them, as a PCI slot without a card reads vendor ID 0xFFFF.
// Nothing is erased on such a chip.
FlashResult CheckDeviceCode(uint8_t deviceCode) {
  if (AdapterGone) {
    return FLASH_ADAPTER_GONE;
  }
  if (NO_DEVICE_CODE == deviceCode) {
    ProgressClearLine();
    fflush(stdout);
    fprintf(stderr,
            "txpflash: the flash chip of the adapter at %04X gives no device code (it reads "
            "%02X); nothing was erased\n",
            IoBase, deviceCode);
    RecordFailure(FAILURE_OTHER);
    return FLASH_NO_DEVICE;
  }
  return FLASH_OK;
}

FlashResult ProgrammingPass(uint32_t length) {
  ShowFlashVersion(length);
  if (AdapterGone) {
    return FLASH_ADAPTER_GONE;
  }
  uint8_t deviceCode = FlashReadDeviceCode();
  FlashResult known = CheckDeviceCode(deviceCode);
  if (FLASH_OK != known) {
    return known;
  }
  SetSectorGeometry(deviceCode);
  if (FlashSkipUnchanged) {
    FlashReset();  // the comparison reads the array, not the autoselect codes
  }
  if ((RunFlags & FLAG_UPDATE_DEFAULTS) != 0) {
    Say("\nUpdating flash at I/O Address %04X\n", IoBase);
  } else {
    Say("\nProgramming flash at I/O Address %04X\n", IoBase);
  }
  RecordFlashProgramming();
  SkippedSectors[0] = '\0';
  NameProgramming();
  ProgressScope progress;  // each sector's work, then the programming after it, begins its own
  uint8_t data = 0xFF;
  SectorPlan plan = SECTOR_ERASED;
  for (uint32_t address = 0; address < length; ++address) {
    ReadImageByte(&data);
    if (StartsSector(address)) {
      FlashResult begun = BeginSector(address, length, data, &plan);
      if (FLASH_OK != begun) {
        return begun;
      }
    }
    AdvanceSectorGeometry(address);
    if (!NeedsProgramCommand(plan, data)) {
      continue;
    }
    FlashResult programmed = FlashProgramByte(address, data);
    if (FLASH_ADAPTER_GONE == programmed) {
      return programmed;
    }
    if (FLASH_OK != programmed) {
      Say("\nError Programming Flash at I/O Address %04X\n", IoBase);
      RecordFailure(FAILURE_PROGRAM_FAILED, static_cast<long>(address));
      return FLASH_PROGRAM_FAILED;
    }
    RecordFlashByteProgrammed();
    ProgressAt(address + 1);
  }
  return FLASH_OK;
}

FlashResult VerificationPass(uint32_t length) {
  Say("Verifying flash at I/O Address %04X\n", IoBase);
  fseek(ImageFile, 0, SEEK_SET);
  FlashSelectBank(FLASH_BANK_LOWER);
  FlashResult result = FLASH_OK;
  int miscompares = 0;
  uint8_t expected = 0xFF;
  ProgressScope progress("verifying flash", "bytes", length);
  for (uint32_t address = 0; address < length && MISCOMPARE_LIMIT > miscompares; ++address) {
    // Inside a programming run no stop is granted until the comparison ends.
    if (StopRequested()) {
      return FLASH_STOPPED;
    }
    FlashEnterUpperBankAt(address);
    ReadImageByte(&expected);
    uint8_t actual = FlashReadByte(address);
    if (AdapterGone) {
      return FLASH_ADAPTER_GONE;
    }
    RecordReadBackByte(address, actual);
    if (actual != expected) {
      RecordFailure(FAILURE_VERIFY_MISMATCH, static_cast<long>(address));
      Say("Data Miscompare at Address: %02lx    Actual: %02x    Expected: %02x\n",
          static_cast<unsigned long>(address), actual, expected);
      ++miscompares;
      result = FLASH_MISCOMPARE;
    }
    ProgressAt(address + 1);
  }
  ProgressEnd();
  if (FLASH_OK == result) {
    RecordFlashVerified();
    Say("Flash at I/O Address %04X Verified Successfully\n", IoBase);
  } else {
    Say("Error Verifying Flash at I/O Address %04X\n", IoBase);
    if (MISCOMPARE_LIMIT == miscompares) {
      Say("Verify aborted \n");
    }
  }
  return result;
}

}  // namespace

bool FlashPassConfigure() {
  const char* setting = secure_getenv(SKIP_SETTING);
  if (nullptr == setting || '\0' == setting[0] || 0 == strcmp(setting, "0")) {
    FlashSkipUnchanged = false;
  } else if (0 == strcmp(setting, "1")) {
    FlashSkipUnchanged = true;
  } else {
    fprintf(stderr, "%s: unknown value \"%s\" (known: 0, 1)\n", SKIP_SETTING, setting);
    return false;
  }
  return true;
}

FlashResult ProgramAndVerifyFlash(uint32_t length) {
  FlashSelectBank(FLASH_BANK_LOWER);
  fseek(ImageFile, 0, SEEK_SET);
  if ((RunFlags & FLAG_VERIFY_ONLY) == 0) {
    FlashResult programmed = ProgrammingPass(length);
    if (FLASH_OK != programmed) {
      return programmed;
    }
  }
  return VerificationPass(length);
}
