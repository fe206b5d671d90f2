#include "station/station_dialogue.h"

#include <cstdio>

#include "base/stop_request.h"
#include "common/operation_record.h"
#include "common/operations.h"
#include "control/run_loop.h"
#include "control/run_summary.h"
#include "novram/nvram_image.h"
#include "novram/serial_number.h"
#include "program_state.h"
#include "run_flags.h"

namespace {

// The operations that write a NOVRAM ask for its serial number unless it is kept.
bool AsksSerialNumbers() {
  return OperationOf(OperationCode).programsNvram && (RunFlags & FLAG_KEEP_SERIAL) == 0;
}

// A refused line is asked again, as the image assembly asks it.
int AskOne() {
  int result = SERIAL_REFUSED;
  while (SERIAL_ACCEPTED != result && SERIAL_EMPTY != result) {
    if (StopRequested()) {
      return SERIAL_EMPTY;
    }
    result = PromptSerialNumber();
  }
  return result;
}

}  // namespace

DialogueSerial AskSerialNumberOf(const AdapterRecord& adapter) {
  MakeAdapterCurrent(adapter);
  IoBase = adapter.ioBase;
  // The dual-chip detection marks the image it would program.
  NvramImage[NVRAM_SECOND_CHIP] = 0;
  // Recorded here, what the dialogue says goes to that adapter's run log.
  RecordStart(false);
  DialogueSerial answer{};
  answer.given = SERIAL_ACCEPTED == AskOne();
  RecordStop();
  if (answer.given) {
    answer.value = SerialNumber;
    answer.secondChip = SECOND_CHIP_MARK == NvramImage[NVRAM_SECOND_CHIP];
    snprintf(answer.line, sizeof answer.line, "%s", LineBuffer);
  }
  snprintf(answer.said, sizeof answer.said, "%s", CurrentRecord().messages);
  answer.operatorWaitNanoseconds = CurrentRecord().operatorWaitNanoseconds;
  fflush(stdout);
  return answer;
}

uint16_t AskSerialNumbers(std::vector<StationJob>* jobs) {
  if (!AsksSerialNumbers()) {
    return STATUS_OK;
  }
  for (StationJob& job : *jobs) {
    job.serial = AskSerialNumberOf(job.adapter);
    if (!job.serial.given) {
      if (StopWasRequested()) {
        return STATUS_FAILED;
      }
      SayNextStepOfUnansweredDialogue(job.adapter.ioBase);
      return STATUS_NO_SERIAL;
    }
  }
  return STATUS_OK;
}
