#include "control/station_job.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "adapter/platform.h"
#include "common/messages.h"
#include "common/operation_record.h"
#include "common/stop_request.h"
#include "control/run_loop.h"
#include "program_state.h"

namespace {

// The last line the operation printed (or would have printed, under /Q), with
// any control character shown as an escape: it may quote a file name typed on
// the command line.
void KeepLastMessage(char* failure) {
  const char* messages = CurrentOperation.messages;
  int end = CurrentOperation.messageLength;
  while (end > 0 && isspace(static_cast<unsigned char>(messages[end - 1]))) {
    --end;
  }
  int start = end;
  while (start > 0 && '\n' != messages[start - 1] && '\r' != messages[start - 1]) {
    --start;
  }
  int used = 0;
  for (int i = start; i < end && used < STATION_FAILURE_SIZE - 5; ++i) {
    unsigned char c = static_cast<unsigned char>(messages[i]);
    if (c < 0x20 || 0x7F == c) {
      used += snprintf(failure + used, STATION_FAILURE_SIZE - used, "\\x%02X", c);
    } else {
      failure[used++] = static_cast<char>(c);
    }
  }
  failure[used] = '\0';
}

}  // namespace

StationJob MakeStationJob(const AdapterRecord& adapter) {
  StationJob job{};
  job.adapter = adapter;
  job.operationCode = OperationCode;
  job.runFlags = RunFlags;
  return job;
}

StationResult RunStationJob(const StationJob& job) {
  RunFlags = job.runFlags;
  OperationCode = job.operationCode;
  SerialFromDialogue = job.serial;
  MakeAdapterCurrent(job.adapter);
  WarningsPrinted = false;
  StationResult result{};
  result.logWritten = true;
  if (!PlatformOpen()) {
    result.status = STATUS_FAILED;
    result.stopSignal = StopSignalNumber();
    snprintf(result.failure, sizeof result.failure, "the platform could not be opened");
    return result;
  }
  // The operation is recorded with a run log or without one, which says
  // what failed.
  result.status = RunOnCurrentAdapter(&result.logWritten);
  fflush(stdout);
  PlatformClose();
  result.stopSignal = StopSignalNumber();
  if (!result.logWritten) {
    snprintf(result.failure, sizeof result.failure, "its line could not be written to the run log");
  } else if (STATUS_OK != result.status) {
    KeepLastMessage(result.failure);
  }
  return result;
}
