#include "station/station_job.h"

#include <cstdio>

#include "adapter/platform.h"
#include "base/stop_request.h"
#include "common/operation_record.h"
#include "common/run_context.h"
#include "control/run_loop.h"
#include "flash/flash_files.h"
#include "program_state.h"

StationJob MakeStationJob(const AdapterRecord& adapter) {
  StationJob job{};
  job.adapter = adapter;
  job.operationCode = OperationCode;
  job.runFlags = RunFlags;
  snprintf(job.updateWorkFile, sizeof job.updateWorkFile, STATION_WORK_FILE_FORMAT, adapter.ioBase);
  return job;
}

SummaryRow StationFailedRow(const StationJob& job) {
  SummaryRow row = SummaryRowOfOperation(job.adapter, STATUS_FAILED);
  row.operation = job.operationCode;
  row.failureCode = FAILURE_OTHER;
  return row;
}

AdapterOutcome RunStationJob(const StationJob& job) {
  RunFlags = job.runFlags;
  OperationCode = job.operationCode;
  MakeAdapterCurrent(job.adapter);
  AdapterContext& adapter = CurrentRun->adapter;
  adapter.serialFromDialogue = job.serial;
  snprintf(adapter.updateWorkFile, sizeof adapter.updateWorkFile, "%s", job.updateWorkFile);
  AdapterOutcome outcome{};
  if (!PlatformOpen()) {
    outcome.status = STATUS_FAILED;
    outcome.logWritten = true;
    outcome.row = StationFailedRow(job);
    outcome.row.failureCode = StopWasRequested() ? FAILURE_STOPPED : FAILURE_PLATFORM;
    return outcome;
  }
  RunOnCurrentAdapterLeavingNextStep(&outcome);
  fflush(stdout);
  PlatformClose();
  return outcome;
}
