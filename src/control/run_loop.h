// Running the chosen operation on the chosen adapter or on every adapter.
#pragma once

#include <cstdint>

#include "adapter_record.h"
#include "control/run_summary.h"

namespace txp {
struct Settings;
}

// AdapterAddress and FLAG_GEN2 from the record, and the adapter's part of the
// run's context afresh.
void MakeAdapterCurrent(const AdapterRecord& record);

// How the operation on one adapter ended, beside its status.
struct AdapterOutcome {
  uint16_t status;  // the operation's status, as a run on this adapter alone ends
  bool logWritten;  // false: its run-log line could not be written, so no
                    // further adapter may be started
  SummaryRow row;   // its row of the run's summary
};

// The operation on the current adapter, with its run-log lines and its row of
// the run's summary; returns its status, which outcome holds too.
uint16_t RunOnCurrentAdapter(AdapterOutcome* outcome);
// The same, but the next step after a failure is left to the caller: a
// station says each adapter's after its summary.
uint16_t RunOnCurrentAdapterLeavingNextStep(AdapterOutcome* outcome);

// A mode that may take over a run over all adapters (station mode). The
// program's main hands it down, so that the run loop knows it only by these.
struct AllAdaptersMode {
  // takes its settings before anything is printed; false ends the run
  bool (*configure)(const txp::Settings& settings);
  bool (*applies)();  // true: it takes this run over all adapters
  uint16_t (*run)();  // runs it; returns the run's status
};

// Returns the exit status of the run, on the run's settings; mode, when not
// null, may take over a run over all adapters.
int RunOperation(const txp::Settings& settings, const AllAdaptersMode* mode);
