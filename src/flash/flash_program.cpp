// Each sector is erased just before its first byte is programmed, and every
// byte gets its own program command and poll; the chip is never erased whole.
#include "flash/flash_program.h"

#include <cstdio>

#include "common/messages.h"
#include "common/operation_record.h"
#include "common/progress.h"
#include "common/stop_request.h"
#include "flash/flash_chip.h"
#include "flash/version_marker.h"
#include "program_state.h"
#include "run_flags.h"

namespace {

constexpr int MISCOMPARE_LIMIT = 25;  // the comparison gives up after this many differences

// A failed read leaves the byte as it was.
void ReadImageByte(uint8_t* data) {
  int c = getc(ImageFile);
  if (EOF != c) {
    *data = static_cast<uint8_t>(c);
  }
}

bool StartsSector(uint32_t address) { return 0 == (address & SectorOffsetMask); }

FlashResult EraseSectorAt(uint32_t address) {
  FlashEnterUpperBankAt(address);
  ProgressBegin("erasing flash sector", "", FlashSectorCount());
  ProgressAt(EraseCount + 1U);
  if (FLASH_OK != FlashEraseSector(address)) {
    Say("\nError Erasing Flash at I/O Address %04X\n", IoBase);
    return FLASH_ERASE_FAILED;
  }
  ++EraseCount;
  return FLASH_OK;
}

FlashResult ProgrammingPass(uint32_t length) {
  ShowFlashVersion(length);
  SetSectorGeometry(FlashReadDeviceCode());
  if ((RunFlags & FLAG_UPDATE_DEFAULTS) != 0) {
    Say("\nUpdating flash at I/O Address %04X\n", IoBase);
  } else {
    Say("\nProgramming flash at I/O Address %04X\n", IoBase);
  }
  RecordFlashProgramming();
  ProgressScope progress;  // each erase, then the programming after it, begins its own
  uint8_t data = 0xFF;
  for (uint32_t address = 0; address < length; ++address) {
    ReadImageByte(&data);
    if (StartsSector(address)) {
      FlashResult erased = EraseSectorAt(address);
      if (FLASH_OK != erased) {
        return erased;
      }
      ProgressBegin("programming flash", "bytes", length);
      ProgressAt(address);
    }
    AdvanceSectorGeometry(address);
    if (FLASH_OK != FlashProgramByte(address, data)) {
      Say("\nError Programming Flash at I/O Address %04X\n", IoBase);
      return FLASH_PROGRAM_FAILED;
    }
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
    if (actual != expected) {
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
