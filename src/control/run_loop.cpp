// The run loop opens the field-definition file afresh for each adapter whose
// operation reads it, and stops at the first operation that does not succeed.
// A mode handed down from the program's main (station mode) may take over the
// run over all adapters instead.
#include "control/run_loop.h"

#include "adapter/discovery.h"
#include "base/stop_request.h"
#include "common/approved_digests.h"
#include "common/dos_file.h"
#include "common/input_files.h"
#include "common/messages.h"
#include "common/operation_record.h"
#include "common/run_context.h"
#include "control/dispatcher.h"
#include "control/run_inputs.h"
#include "control/run_log.h"
#include "control/run_summary.h"
#include "novram/serial_number.h"
#include "program_state.h"
#include "run_flags.h"

namespace {

bool OpenDefinitionFile() {
  if (!NeedsDefinitionFile()) {
    return true;
  }
  bool gen2 = (RunFlags & FLAG_GEN2) != 0;
  const char* name = gen2 ? "nvram46.def" : "nvramfc.def";
  DefinitionFile = OpenDosFile(name, "r");
  DefinitionLineNumber = 0;
  if (DefinitionFile == nullptr) {
    Say(gen2 ? "\nError trying to open NVRAM46.DEF\n" : "\nError trying to open NVRAMFC.DEF\n");
    RecordFileFailure(FAILURE_FILE_MISSING, name);
    status = STATUS_FAILED;
    return false;
  }
  return true;
}

// An operation that ended whole, its chips verified, while a stop waited
// for its pass: the board holds what it was to get and is done.
bool VerifiedBeforeStop() {
  const OperationRecord& record = CurrentRecord();
  return STATUS_OK == status && (record.flashVerified || record.nvramVerified);
}

// Each adapter's own NOVRAM decides whether its serial number is kept: a bad
// one makes the run ask for that adapter's number only, and the next adapter
// starts again from what the command line asked, with no second-chip mark
// until its own NOVRAM gives one.
void KeepSerialAsAsked(uint16_t keepSerial) {
  RunFlags &= static_cast<uint16_t>(~(FLAG_KEEP_SERIAL | FLAG_SECOND_CHIP));
  RunFlags |= keepSerial;
}

const AdapterRecord& CurrentAdapterRecord() {
  static const AdapterRecord unknown{};
  const AdapterRecord* record = FindAdapter(AdapterAddress);
  return record != nullptr ? *record : unknown;
}

// In station mode each adapter's process ends its own operation; the station
// tells the run's outcome.
uint16_t RunOnAllAdapters(const AllAdaptersMode* mode) {
  ForgetPreviousSerialNumber();
  if (nullptr != mode && mode->applies()) {
    return mode->run();
  }
  SummaryBegin(AdapterTable, AdapterCount);
  AdapterOutcome outcome{};
  uint16_t keepSerialAsAsked = RunFlags & FLAG_KEEP_SERIAL;
  for (uint16_t i = 0; i < AdapterCount; ++i) {
    MakeAdapterCurrent(AdapterTable[i]);
    KeepSerialAsAsked(keepSerialAsAsked);
    if (STATUS_OK != RunOnCurrentAdapter(&outcome)) {
      break;
    }
  }
  SummaryPrint();
  return status;
}

}  // namespace

// Its begin line is in the log before the adapter is touched, and the run's
// summary learns how it ended.
uint16_t RunOnCurrentAdapterLeavingNextStep(AdapterOutcome* outcome) {
  if (StopWasRequested()) {
    status = STATUS_FAILED;
    outcome->status = status;
    return status;
  }
  const AdapterRecord& adapter = CurrentAdapterRecord();
  RunLogBeginOperation();
  bool defined = OpenDefinitionFile();
  if (!RunLogWriteBegin()) {
    status = STATUS_FAILED;
  } else if (defined) {
    DispatchOperation(OperationCode);
    // The dispatcher has restored the adapter's registers.
    if (StopWasRequested() && !VerifiedBeforeStop()) {
      status = STATUS_FAILED;
    }
  }
  CloseDosFile(&DefinitionFile);
  SummaryRow row = SummaryRowOfOperation(adapter, status);
  // An adapter programmed without its line in the log must be the last one.
  outcome->logWritten = RunLogEndOperation(row);
  if (!outcome->logWritten) {
    status = STATUS_FAILED;
  }
  SummaryAdapterEnded(row);
  outcome->row = row;
  // The board is done, but the run that was stopped goes no further.
  if (StopWasRequested()) {
    status = STATUS_FAILED;
  }
  outcome->status = status;
  return status;
}

// The operator learns what to do about it at once.
uint16_t RunOnCurrentAdapter(AdapterOutcome* outcome) {
  RunOnCurrentAdapterLeavingNextStep(outcome);
  if (SUMMARY_FAILED == outcome->row.result) {
    SayNextStep(outcome->row);
  }
  return outcome->status;
}

void MakeAdapterCurrent(const AdapterRecord& record) {
  CurrentRun->adapter = StartingAdapterContext(record);
  AdapterAddress = record.ioBase;
  if (GENERATION_2 == record.generation) {
    RunFlags |= FLAG_GEN2;
  } else {
    RunFlags &= static_cast<uint16_t>(~FLAG_GEN2);
  }
}

int RunOperation(const txp::Settings& settings, const AllAdaptersMode* mode) {
  status = STATUS_OK;
  int result = STATUS_FAILED;
  if (!HoldRunInputs(settings)) {
    status = STATUS_FAILED;
  } else if ((RunFlags & FLAG_ALL_ADAPTERS) != 0) {
    result = RunOnAllAdapters(mode);
  } else {
    SummaryBegin(nullptr, 0);
    AdapterOutcome outcome{};
    result = RunOnCurrentAdapter(&outcome);
  }
  ForgetInputFiles();
  ForgetApprovedDigests();
  return result;
}
