// The update's sequence. Each step works on the copy in "flash.tmp" or on the
// adapter's NOVRAM; reprogramming an unchanged copy would report success for
// an update that did nothing, so a copy without a defaults block ends it.
#include "control/bios_update.h"

#include "adapter/registers.h"
#include "common/dos_file.h"
#include "common/messages.h"
#include "common/operation_record.h"
#include "common/stop_request.h"
#include "flash/flash_files.h"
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

// The pass is only begun on a copy that is patched and on the disk.
uint16_t ProgramPatchedCopy(BiosUpdateResult* update) {
  uint16_t patched = UpdateDefaultsBlock();
  if (STATUS_OK != patched) {
    return patched;
  }
  if (!SyncUpdateCopy() || !FlashPassMayStart()) {
    return STATUS_FAILED;
  }
  if (FLASH_OK != ProgramFromImageFile()) {
    update->imageMustBeKept = (RunFlags & FLAG_VERIFY_ONLY) == 0;
    return STATUS_FAILED;
  }
  return STATUS_OK;
}

}  // namespace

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
  RecordFileFailure(FAILURE_FILE_REFUSED, UPDATE_WORK_FILE);
  if ((RunFlags & FLAG_GEN2) != 0) {
    Say("Copy it to %s, program it with /F %04X and delete it once the flash is verified\n",
        RomFileNameGen2, IoBase);
  } else {
    Say("Program it with /O %s /F %04X and delete it once the flash is verified\n",
        UPDATE_WORK_FILE, IoBase);
  }
  return true;
}

uint16_t PatchDefaultsBlock(uint32_t offset) {
  KeepSerialFromNvram('u');
  ProgramNvramFromFiles();
  if (STATUS_OK != status) {
    return status;
  }
  return WriteDefaultsBlock(offset) ? STATUS_OK : STATUS_FAILED;
}

// A save flag left set makes the update's copy a dump: it ends once the flash
// is in the file.
BiosUpdateResult RunBiosUpdate() {
  BiosUpdateResult update{STATUS_FAILED, false, false};
  SavedRegValue = ReadAdapterRegister(REG_SAVED);
  ImageFileCloser closer;
  if (!OpenFlashCopy(UPDATE_WORK_FILE)) {
    return update;
  }
  update.imageWritten = true;
  if (!CopyFlashToFile()) {
    return update;
  }
  update.status = (RunFlags & FLAG_SAVE_FLASH) != 0 ? status : ProgramPatchedCopy(&update);
  return update;
}

void EndBiosUpdate(const BiosUpdateResult& update) {
  if (update.imageMustBeKept) {
    Say("\nThe updated BIOS image is kept in %s\n", UPDATE_WORK_FILE);
    return;
  }
  if (update.imageWritten) {
    RemoveDosFile(UPDATE_WORK_FILE);
  }
}
