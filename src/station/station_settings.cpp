#include "station/station_settings.h"

#include <algorithm>

#include "adapter_record.h"
#include "settings/settings.h"

namespace {

int JobLimit = 1;
bool TraceRequested = false;

}  // namespace

bool StationConfigure(const txp::Settings& settings) {
  JobLimit = 1;
  TraceRequested = !settings.tracePath.empty();
  if (!txp::SettingAccepted(settings, "TXP_JOBS")) {
    return false;
  }
  // More than the table holds is the whole table.
  JobLimit = txp::JOBS_ALL == settings.jobs
                 ? MAX_ADAPTERS
                 : std::min(settings.jobs, static_cast<int>(MAX_ADAPTERS));
  return true;
}

int StationJobLimit() { return JobLimit; }

bool StationTraceRequested() { return TraceRequested; }
