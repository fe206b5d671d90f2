#include "control/station_job.h"

#include <cstdio>

#include "adapter/platform.h"
#include "common/operation_record.h"
#include "common/stop_request.h"
#include "control/run_loop.h"
#include "flash/flash_files.h"
#include "program_state.h"

StationJob MakeStationJob(const AdapterRecord& adapter) {
  StationJob job{};
  job.adapter = adapter;
  job.operationCode = OperationCode;
  job.runFlags = RunFlags;
  snprintf(job.updateWorkFile, sizeof job.updateWorkFile, "flash%04x.tmp", adapter.ioBase);
  return job;
}

SummaryRow StationFailedRow(const StationJob& job) {
  SummaryRow row = SummaryRowOfOperation(job.adapter, STATUS_FAILED);
  row.operation = job.operationCode;
  row.failureCode = FAILURE_OTHER;
  return row;
}

StationResult RunStationJob(const StationJob& job) {
  RunFlags = job.runFlags;
  OperationCode = job.operationCode;
  SerialFromDialogue = job.serial;
  snprintf(UpdateWorkFile, sizeof UpdateWorkFile, "%s", job.updateWorkFile);
  MakeAdapterCurrent(job.adapter);
  StationResult result{};
  result.logWritten = true;
  if (!PlatformOpen()) {
    result.status = STATUS_FAILED;
    result.row = StationFailedRow(job);
    result.row.failureCode = StopWasRequested() ? FAILURE_STOPPED : FAILURE_PLATFORM;
    return result;
  }
  AdapterOutcome outcome{};
  result.status = RunOnCurrentAdapter(&outcome);
  result.logWritten = outcome.logWritten;
  result.row = outcome.row;
  fflush(stdout);
  PlatformClose();
  return result;
}
