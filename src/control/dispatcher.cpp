// The common start of every operation, the NOVRAM operations, and the refusal
// of a letter that names no operation. The flash operations have their own file.
#include "control/dispatcher.h"

#include "adapter/platform.h"
#include "adapter/registers.h"
#include "common/messages.h"
#include "common/operation_record.h"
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
    KeepSerialFromNvram('l');
  }
  ProgramNvramFromFiles();
}

void SaveNvram() {
  NvramReadImage();
  if (STATUS_OK == status) {
    SaveNvramToFile();
  }
}

}  // namespace

void DispatchOperation(char operationCode) {
  IoBase = AdapterAddress;
  AdapterAddress = static_cast<uint16_t>(AdapterAddress + REG_NVRAM);
  // On a real PC the adapter may have been given to a driver since discovery.
  if (!PlatformCheckAdapter(IoBase)) {
    RecordFailure(FAILURE_PLATFORM);
    status = STATUS_FAILED;
    return;
  }
  NvramDeselect();
  switch (operationCode) {
    case 'l':
      WriteNvram();
      break;
    case 'd':
      SaveNvram();
      break;
    case 's':
      ShowSerialNumber();
      break;
    default:
      if (!DispatchFlashOperation(operationCode)) {
        Say("\nUnknown option entered?.\n");
        status = STATUS_FAILED;
      }
      break;
  }
}
