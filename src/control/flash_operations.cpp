// The dispatcher's cases for the operations that touch the flash. Each sets the
// mode bit of its operation, runs the flash driver or the update and ends with
// the register restore; the mode comes from RunFlags, not from the letter.
#include "control/flash_operations.h"

#include "adapter/registers.h"
#include "common/operations.h"
#include "control/bios_update.h"
#include "control/run_log.h"
#include "flash/flash_chip.h"
#include "flash/flash_files.h"
#include "flash/version_marker.h"
#include "novram/nvram_image.h"
#include "novram/serial_number.h"
#include "nvdef/image_assembly.h"
#include "program_state.h"
#include "run_flags.h"

namespace {

// The update claims "flash.tmp" before the flash, the NOVRAM or the file is
// touched, and is refused when it cannot.
bool UpdateRefused(KeptImage* kept) {
  if ((RunFlags & FLAG_UPDATE_DEFAULTS) == 0 || ClaimKeptImage(kept)) {
    return false;
  }
  status = STATUS_FAILED;
  return true;
}

// Programming from a ROM image is refused while a whole kept image of the
// adapter exists: the board's own updated BIOS would be lost under it. A dump,
// a verification and the update (which claims its copy) are not stopped here.
bool ProgrammingRefused() {
  if ((RunFlags & (FLAG_VERIFY_ONLY | FLAG_SAVE_FLASH | FLAG_UPDATE_DEFAULTS)) != 0 ||
      !KeptImageStopsProgramming()) {
    return false;
  }
  status = STATUS_FAILED;
  return true;
}

// A /U left on the command line runs the update under any letter.
void RunClaimedFlash(KeptImage* kept) {
  if ((RunFlags & FLAG_UPDATE_DEFAULTS) == 0) {
    status = RunFlashOperation();
    RestoreAdapterRegisters();
    return;
  }
  BiosUpdateResult update = RunBiosUpdate(kept);
  status = update.status;
  RestoreAdapterRegisters();
  EndBiosUpdate(update, kept);
}

void RunFlash() {
  KeptImage kept = NO_KEPT_IMAGE;
  if (!UpdateRefused(&kept) && !ProgrammingRefused()) {
    RunClaimedFlash(&kept);
  }
}

void RunWithMode(uint16_t modeFlag) {
  RunFlags |= modeFlag;
  RunFlash();
}

void WriteNvramAndFlash() {
  KeptImage kept = NO_KEPT_IMAGE;
  if (UpdateRefused(&kept) || ProgrammingRefused()) {
    return;
  }
  if ((RunFlags & FLAG_KEEP_SERIAL) != 0) {
    KeepSerialFromNvram(OPERATION_WRITE_NVRAM_AND_FLASH);
  }
  ProgramNvramFromFiles();
  if (STATUS_OK == status) {
    RunClaimedFlash(&kept);
    return;
  }
  RemoveKeptImage(&kept);
  // The flash driver, which keeps REG_SAVED, does not run: keep this adapter's
  // own value so that the restore gives it back rather than another adapter's.
  SavedRegValue = ReadAdapterRegister(REG_SAVED);
  RestoreAdapterRegisters();
}

void ShowVersion() {
  SavedRegValue = ReadAdapterRegister(REG_SAVED);
  ShowFlashVersion(FLASH_LENGTH);
  RestoreAdapterRegisters();
}

}  // namespace

bool DispatchFlashOperation(char operationCode) {
  switch (operationCode) {
    case OPERATION_WRITE_NVRAM_AND_FLASH:
      WriteNvramAndFlash();
      return true;
    case OPERATION_WRITE_FLASH:
      // The run log names the board a flash-only operation programmed.
      if (RunLogIsOpen()) {
        NvramReadForRecord();
      }
      RunFlash();
      return true;
    case OPERATION_VERIFY_FLASH:
      RunWithMode(FLAG_VERIFY_ONLY);
      return true;
    case OPERATION_SAVE_FLASH:
      RunWithMode(FLAG_SAVE_FLASH);
      return true;
    case OPERATION_UPDATE_DEFAULTS:
      RunWithMode(FLAG_UPDATE_DEFAULTS);
      return true;
    case OPERATION_SHOW_VERSION:
      ShowVersion();
      return true;
    default:
      return false;
  }
}
