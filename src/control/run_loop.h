// Running the chosen operation on the chosen adapter or on every adapter.
#pragma once

#include <cstdint>

#include "adapter_record.h"

// AdapterAddress and FLAG_GEN2 from the record.
void MakeAdapterCurrent(const AdapterRecord& record);

// The operation on the current adapter, with its run-log line; returns its
// status. *logWritten is false when that line could not be written, so no
// further adapter may be started.
uint16_t RunOnCurrentAdapter(bool* logWritten);

// Returns the exit status of the run.
int RunOperation();
