// The console dialogue of a station run, asked before any adapter is touched:
// the adapters run at once and cannot take turns at the console.
#pragma once

#include <cstdint>
#include <vector>

#include "station/station_job.h"

// Asks the serial number of every job's adapter in table order, when the run
// asks for serial numbers (/P, /T), with the prompt's own texts and rules,
// the second chip of a pair marked as a run in sequence marks it. Returns the
// status the run ends with when the dialogue ends it: STATUS_NO_SERIAL for an
// empty answer, STATUS_FAILED for a stop; STATUS_OK when every job has its answer.
uint16_t AskSerialNumbers(std::vector<StationJob>* jobs);
