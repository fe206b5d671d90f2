// Each sector is erased just before its first byte is programmed, and every
// byte gets its own program command and poll; the chip is never erased whole.
// With TXP_FLASH_SKIP_UNCHANGED (the run's flashSkipUnchanged) each sector is
// first compared with the image: one that holds it already is neither erased nor programmed, and in
// a sector that is erased the bytes the image leaves at 0xFF, which the erase has set, get no
// program command. The verification reads back every byte either way.
#include "flash/flash_program.h"

#include <stdlib.h>
#include <string.h>

#include <cstdio>

#include "base/stop_request.h"
#include "common/messages.h"
#include "common/operation_record.h"
#include "common/progress.h"
#include "common/run_context.h"
#include "flash/flash_chip.h"
#include "flash/version_marker.h"
#include "program_state.h"
#include "run_flags.h"

namespace {

constexpr int MISCOMPARE_LIMIT = 25;  // the comparison gives up after this many differences
constexpr uint8_t ERASED_BYTE = 0xFF;
constexpr uint8_t NO_DEVICE_CODE = 0xFF;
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

// An erase command of this pass reached the chip, whether or not it ended:
// from then on the chip may no longer hold what it held before the pass.
bool EraseCommandSent = false;

// ImageFile holds the whole image in memory, read before the pass began, so
// no read within the flash's length comes short; one that did would leave the
// byte as it was.
void ReadImageByte(uint8_t* data) {
  int c = getc(ImageFile);
  if (EOF != c) {
    *data = static_cast<uint8_t>(c);
  }
}

// The sector the programming pass is at, among the chip's sectors.
struct SectorInPass {
  FlashSector sector;
  uint8_t index;  // from 0, in address order
  uint8_t count;  // the chip's sectors
  uint32_t end;   // one past the last address of it the pass programs
};

SectorInPass SectorOfPass(const FlashGeometry& chip, uint8_t index, uint32_t length) {
  FlashSector sector = chip.sectors[index];
  uint32_t end = sector.start + sector.size;
  return {sector, index, chip.count, end < length ? end : length};
}

unsigned SectorNumber(const SectorInPass& at) { return at.index + 1U; }

// first is the sector's first image byte, already read; the rest are read
// here and the file is put back where it was. The comparison ends at the
// first difference, since the sector is then erased whatever follows.
bool SectorHoldsImage(const SectorInPass& at, uint8_t first) {
  ProgressBegin("comparing flash sector", "", at.count);
  ProgressAt(SectorNumber(at));
  long resume = ftell(ImageFile);
  uint8_t expected = first;
  bool same = FlashReadByte(at.sector.start) == expected;
  for (uint32_t next = at.sector.start + 1; next < at.end && same && !CurrentRun->adapter.gone;
       ++next) {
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

void LeaveSectorAlone(const SectorInPass& at) {
  size_t used = strlen(SkippedSectors);
  snprintf(SkippedSectors + used, sizeof SkippedSectors - used, "%s%u", 0 == used ? "" : " ",
           SectorNumber(at));
  NameProgramming();
  RecordFlashSectorSkipped();
}

FlashResult EraseSectorAt(const SectorInPass& at) {
  ProgressBegin("erasing flash sector", "", at.count);
  ProgressAt(SectorNumber(at));
  SectorAddressMask = SectorAddressMaskOf(at.sector);
  EraseCommandSent = true;
  RecordFlashEraseSent();
  FlashResult erased = FlashEraseSector(at.sector.start);
  if (FLASH_ADAPTER_GONE == erased) {
    return erased;
  }
  if (FLASH_OK != erased) {
    Say("\nError Erasing Flash at I/O Address %04X\n", IoBase);
    RecordFailure(FAILURE_ERASE_FAILED, static_cast<long>(at.sector.start), at.index);
    return FLASH_ERASE_FAILED;
  }
  RecordFlashSectorErased();
  return FLASH_OK;
}

FlashResult BeginSector(const SectorInPass& at, uint32_t length, uint8_t first, SectorPlan* plan) {
  FlashEnterUpperBankAt(at.sector.start);
  bool holdsImage = CurrentRun->flashSkipUnchanged && SectorHoldsImage(at, first);
  if (CurrentRun->adapter.gone) {
    return FLASH_ADAPTER_GONE;
  }
  if (holdsImage) {
    LeaveSectorAlone(at);
    *plan = SECTOR_LEFT_ALONE;
    return FLASH_OK;
  }
  FlashResult erased = EraseSectorAt(at);
  if (FLASH_OK != erased) {
    return erased;
  }
  *plan = SECTOR_ERASED;
  ProgressBegin(ProgrammingText, "bytes", length);
  ProgressAt(at.sector.start);
  return FLASH_OK;
}

bool NeedsProgramCommand(SectorPlan plan, uint8_t data) {
  if (!CurrentRun->flashSkipUnchanged) {
    return true;
  }
  return SECTOR_ERASED == plan && ERASED_BYTE != data;
}

// A JEDEC chip has no device code 0xFF: that is what the data lines read when
// no chip drives them, as a PCI slot without a card reads vendor ID 0xFFFF.
// Nothing is erased on such a chip.
FlashResult CheckDeviceCode(uint8_t deviceCode) {
  if (CurrentRun->adapter.gone) {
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

FlashResult ProgramByteAt(uint32_t address, uint8_t data) {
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
  return FLASH_OK;
}

// The sector is erased, or left alone, once its first image byte is read;
// data carries the byte read last from one sector to the next.
FlashResult ProgramSector(const SectorInPass& at, uint32_t length, uint8_t* data) {
  SectorPlan plan = SECTOR_ERASED;
  for (uint32_t address = at.sector.start; address < at.end; ++address) {
    ReadImageByte(data);
    if (at.sector.start == address) {
      FlashResult begun = BeginSector(at, length, *data, &plan);
      if (FLASH_OK != begun) {
        return begun;
      }
    }
    if (!NeedsProgramCommand(plan, *data)) {
      continue;
    }
    FlashResult programmed = ProgramByteAt(address, *data);
    if (FLASH_OK != programmed) {
      return programmed;
    }
    ProgressAt(address + 1);
  }
  return FLASH_OK;
}

FlashResult ProgrammingPass(uint32_t length) {
  ShowFlashVersion(length);
  if (CurrentRun->adapter.gone) {
    return FLASH_ADAPTER_GONE;
  }
  uint8_t deviceCode = FlashReadDeviceCode();
  FlashResult known = CheckDeviceCode(deviceCode);
  if (FLASH_OK != known) {
    return known;
  }
  if (CurrentRun->flashSkipUnchanged) {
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
  FlashGeometry chip = FlashGeometryOf(deviceCode);
  uint8_t data = 0xFF;
  for (uint8_t index = 0; index < chip.count && chip.sectors[index].start < length; ++index) {
    FlashResult programmed = ProgramSector(SectorOfPass(chip, index, length), length, &data);
    if (FLASH_OK != programmed) {
      return programmed;
    }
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
    if (CurrentRun->adapter.gone) {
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

FlashResult ProgramAndVerifyFlash(uint32_t length) {
  EraseCommandSent = false;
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

bool FlashPassSentErase() { return EraseCommandSent; }
