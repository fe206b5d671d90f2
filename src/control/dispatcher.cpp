// The common start of every operation, the NOVRAM operations, and the refusal
// of a letter that names no operation. The flash operations have their own file.
#include "control/dispatcher.h"

#include "adapter/platform.h"
#include "adapter/registers.h"
#include "base/stop_request.h"
#include "common/messages.h"
#include "common/operation_record.h"
#include "common/operations.h"
#include "common/run_context.h"
#include "control/flash_operations.h"
#include "novram/nvram_image.h"
#include "novram/nvram_protocol.h"
#include "novram/serial_number.h"
#include "nvdef/image_assembly.h"
#include "nvdef/save_file.h"
#include "program_state.h"
#include "run_flags.h"

namespace {

void WriteNvram() {
  if ((RunFlags & FLAG_KEEP_SERIAL) != 0) {
    KeepSerialFromNvram(OPERATION_WRITE_NVRAM);
  }
  ProgramNvramFromFiles();
}

void SaveNvram() {
  NvramReadImage();
  if (STATUS_OK == status) {
    SaveNvramToFile();
  }
}

// The NOVRAM operations, which, unlike the flash operations, do not end with
// the register restore. Returns false for a letter that names none of them.
bool RunNvramOperation(char operationCode) {
  switch (operationCode) {
    case OPERATION_WRITE_NVRAM:
      WriteNvram();
      return true;
    case OPERATION_SAVE_NVRAM:
      SaveNvram();
      return true;
    case OPERATION_SHOW_SERIAL:
      ShowSerialNumber();
      return true;
    default:
      return false;
  }
}

// A stopped NOVRAM operation gets the restore the flash operations always end
// with, keeping REG_SAVED as it was.
void RestoreRegistersIfStopped() {
  if (StopWasRequested()) {
    SavedRegValue = ReadAdapterRegister(REG_SAVED);
    RestoreAdapterRegisters();
  }
}

}  // namespace

void DispatchOperation(char operationCode) {
  IoBase = AdapterAddress;
  AdapterAddress = static_cast<uint16_t>(AdapterAddress + REG_NVRAM);
  // On a real PC the adapter may have been given to a driver since discovery;
  // a stop may end the wait for another program's hold on it.
  if (!PlatformCheckAdapter(IoBase)) {
    RecordFailure(StopWasRequested() ? FAILURE_STOPPED : FAILURE_PLATFORM);
    status = STATUS_FAILED;
    return;
  }
  NvramDeselect();
  if (RunNvramOperation(operationCode)) {
    RestoreRegistersIfStopped();
  } else if (!DispatchFlashOperation(operationCode)) {
    Say("\nUnknown option entered?.\n");
    status = STATUS_FAILED;
  }
  // Whatever the operation made of the reads it got, it did not reach the card.
  if (CurrentRun->adapter.gone) {
    status = STATUS_FAILED;
  }
}
