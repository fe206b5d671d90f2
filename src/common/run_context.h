// The state of the features built around the utility (skipping unchanged
// sectors, an image meant for another adapter, an adapter that stops
// answering, a serial number asked before the adapter's own process began,
// the copy a BIOS update keeps), held for the run and the adapter it works on
// instead of in program-wide variables of their own. The utility's own
// variables (program_state.h) stay as they are. Its functions keep the
// signatures their design fixes, so the code reaches the context through the
// one pointer CurrentRun: RunUtility points it at the run's own context for
// the length of the run, and each adapter made current starts its part afresh.
#pragma once

#include "adapter_record.h"
#include "common/operation_record.h"
#include "common/platform_state.h"
#include "common/progress_state.h"
#include "common/run_log_state.h"
#include "program_state.h"

constexpr char UPDATE_WORK_FILE[] = "flash.tmp";

// A serial number answered at the console before the adapter's operation
// began: a station run asks the whole dialogue first, in table order, and
// each adapter's process takes its answer from here.
struct DialogueSerial {
  bool given;                   // PromptSerialNumber takes this answer once, without asking
  uint32_t value;               // SerialNumber as the entry set it
  bool secondChip;              // the dual-chip detection marked this adapter
  char line[LINE_BUFFER_SIZE];  // the line typed, as the entry left it in LineBuffer
  // What the dialogue said while it asked this adapter's number (prompts,
  // refusals), which the adapter's run log keeps as a run in sequence does.
  char said[RECORD_MESSAGES_SIZE];
  int64_t operatorWaitNanoseconds;  // how long the operator took to answer
};

struct AdapterContext {
  // The adapter worked on, by its own I/O address: while an operation runs
  // AdapterAddress holds its NOVRAM register's port instead.
  AdapterRecord adapter;
  bool gone;  // a read showed it no longer answers; from then on nothing reaches it
  DialogueSerial serialFromDialogue;
  char updateWorkFile[FILE_NAME_SIZE];  // the copy a BIOS update works on (UPDATE_WORK_FILE)
};

// How station mode may run the adapters of a run over all of them
// (src/station/station_settings.h).
struct StationLimits {
  int jobLimit = 1;             // adapters at once; 1 for a run in sequence
  bool traceRequested = false;  // a traced run keeps to one adapter at a time
};

struct RunContext {
  bool flashSkipUnchanged;  // TXP_FLASH_SKIP_UNCHANGED (src/flash/flash_program.h)
  bool flashAllowMismatch;  // TXP_FLASH_ALLOW_MISMATCH: a lab programs an image for another adapter
  AdapterContext adapter;   // the adapter being worked on
  RunLogState runLog;
  PlatformState platform;
  ProgressState progress;
  StationLimits station;
  OperationRecord operation;  // the operation on the adapter, as RecordStart began it
};

// The run in progress; outside a run (and in tests that call the utility's
// functions alone) a context of its own at its start values.
extern RunContext* CurrentRun;

// A context at its start values.
RunContext StartingRunContext();
// The part of an adapter about to be worked on, at its start values.
AdapterContext StartingAdapterContext(const AdapterRecord& adapter);
// Points CurrentRun back at the context outside a run, at its start values.
void ResetRunContext();
