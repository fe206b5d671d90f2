// The console dialogue of a station run: the serial numbers of /P and /T,
// asked before any adapter is touched, since the adapters run at once and
// cannot take turns at the console, and the one an adapter's process finds
// it needs (a bad NOVRAM), asked for it here.
#pragma once

#include <cstdint>
#include <vector>

#include "station/station_job.h"

// Asks the serial number of every job's adapter in table order, when the run
// asks for serial numbers (/P, /T), with the prompt's own texts and rules,
// the second chip of a pair marked as a run in sequence marks it. Returns the
// status the run ends with when the dialogue ends it: STATUS_NO_SERIAL for an
// empty answer, after saying that the command is to be run again, or
// STATUS_FAILED for a stop; STATUS_OK when every job has its answer.
uint16_t AskSerialNumbers(std::vector<StationJob>* jobs);

// Asks the adapter's serial number at the console with the prompt's texts and
// rules, again after a refused line; given is set when one was accepted. The
// answer holds what the dialogue said, for the adapter's run log.
DialogueSerial AskSerialNumberOf(const AdapterRecord& adapter);
