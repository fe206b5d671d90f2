// One adapter's share of a station run: the job the parent builds before any
// adapter is touched, which the adapter's own process runs, and the result
// that process hands back.
#pragma once

#include <cstdint>

#include "adapter_record.h"
#include "common/run_context.h"
#include "control/run_loop.h"
#include "control/run_summary.h"
#include "novram/serial_number.h"
#include "program_state.h"

struct StationJob {
  AdapterRecord adapter;
  char operationCode;
  uint16_t runFlags;                    // as the command line or the menu left them
  DialogueSerial serial;                // the answer of the dialogue, when the run asks one
  char updateWorkFile[FILE_NAME_SIZE];  // the copy a BIOS update of this adapter works on
};

// The job for one adapter of the table, from the run's current settings. Its
// update's copy is named after the adapter's I/O address ("flash0300.tmp").
StationJob MakeStationJob(const AdapterRecord& adapter);

// Runs the job in the adapter's own process, as a run on that adapter alone
// would: the platform opened afresh (the adapter's lock with it), the
// operation, its run-log lines and its summary row. Standard output is
// flushed before it returns.
AdapterOutcome RunStationJob(const StationJob& job);

// The row of an adapter whose process could not hand back its result: it
// failed, for a reason its process could not note.
SummaryRow StationFailedRow(const StationJob& job);
