// The update's sequence. The copy of the flash is held in memory: it is what
// is searched, patched, programmed and verified against, so nothing written
// into "flash.tmp" meanwhile can reach the chip. The file gets the whole copy
// as soon as it is read, so that a disk too full for it ends the update before
// the NOVRAM is written, and the patched image before the first erase.
// Reprogramming an unchanged copy would report success for an update that did
// nothing, so a copy without a defaults block ends it.
#include "control/bios_update.h"

#include "adapter/registers.h"
#include "base/stop_request.h"
#include "common/messages.h"
#include "common/operation_record.h"
#include "common/operations.h"
#include "common/run_context.h"
#include "flash/flash_files.h"
#include "flash/flash_program.h"
#include "novram/serial_number.h"
#include "nvdef/image_assembly.h"
#include "program_state.h"
#include "run_flags.h"

namespace {

uint16_t UpdateDefaultsBlock() {
  uint32_t offset = SearchUpdateCopy();
  if (NO_BLOCK == offset || StopRequested()) {
    return STATUS_FAILED;
  }
  return PatchDefaultsBlock(offset);
}

// The patched image is the only whole BIOS once the first sector is erased, so
// it must be on the disk, not in a cache that a power cut takes with it.
bool KeepPatchedImage(const KeptImage* kept) {
  const uint8_t* image = UpdateImageBytes();
  return image != nullptr && (WriteKeptImage(kept, image, true) || SayCopyNotWritten());
}

bool KeepCopiedImage(const KeptImage* kept) {
  const uint8_t* image = UpdateImageBytes();
  return image != nullptr && (WriteKeptImage(kept, image, false) || SayDiskFull());
}

uint16_t ProgramPatchedImage(const KeptImage* kept, BiosUpdateResult* update) {
  uint16_t patched = UpdateDefaultsBlock();
  if (STATUS_OK != patched) {
    return patched;
  }
  if (!KeepPatchedImage(kept) || !FlashPassMayStart()) {
    return STATUS_FAILED;
  }
  // A pass that ended before its first erase left the old BIOS in the flash,
  // which the next update copies again: the kept copy would restore nothing.
  if (FLASH_OK != ProgramFromImageFile()) {
    update->imageMustBeKept = (RunFlags & FLAG_VERIFY_ONLY) == 0 && FlashPassSentErase();
    return STATUS_FAILED;
  }
  return STATUS_OK;
}

}  // namespace

uint16_t PatchDefaultsBlock(uint32_t offset) {
  KeepSerialFromNvram(OPERATION_UPDATE_DEFAULTS);
  ProgramNvramFromFiles();
  if (STATUS_OK != status) {
    return status;
  }
  return WriteDefaultsBlock(offset) ? STATUS_OK : STATUS_FAILED;
}

// A save flag left set makes the update's copy a dump: it ends once the flash
// is in the file.
BiosUpdateResult RunBiosUpdate(const KeptImage* kept) {
  BiosUpdateResult update{STATUS_FAILED, false};
  SavedRegValue = ReadAdapterRegister(REG_SAVED);
  ImageFileCloser closer;
  if (!OpenUpdateImage() || !CopyFlashToFile() || !KeepCopiedImage(kept)) {
    return update;
  }
  update.status =
      (RunFlags & FLAG_SAVE_FLASH) != 0 ? status : ProgramPatchedImage(kept, &update);
  return update;
}

void EndBiosUpdate(const BiosUpdateResult& update, KeptImage* kept) {
  if (update.imageMustBeKept) {
    Say("\nThe updated BIOS image is kept in %s\n", CurrentRun->adapter.updateWorkFile);
    RecordKeptImage(CurrentRun->adapter.updateWorkFile);
    ReleaseKeptImage(kept);
    return;
  }
  RemoveKeptImage(kept);
}
