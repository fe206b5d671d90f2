// Running the chosen operation on the chosen adapter or on every adapter.
#pragma once

#include "adapter_record.h"

// AdapterAddress and FLAG_GEN2 from the record.
void MakeAdapterCurrent(const AdapterRecord& record);

// Returns the exit status of the run.
int RunOperation();
