/*
 * Turns the run's settings into the station limits held in CurrentRun, where the two getters read
 * them.
 */
#include "station/station_settings.h"

#include <algorithm>

#include "adapter_record.h"
#include "common/run_context.h"
#include "settings/settings.h"

bool StationConfigure(const txp::Settings& settings) {
  StationLimits& limits = CurrentRun->station;
  // Both limits are set before TXP_JOBS is checked, so a refused value leaves one adapter at a
  // time.
  limits.jobLimit = 1;
  limits.traceRequested = !settings.tracePath.empty();
  if (!txp::SettingAccepted(settings, "TXP_JOBS")) {
    return false;
  }
  // More than the table holds is the whole table.
  limits.jobLimit = txp::JOBS_ALL == settings.jobs
                        ? MAX_ADAPTERS
                        : std::min(settings.jobs, static_cast<int>(MAX_ADAPTERS));
  return true;
}

int StationJobLimit() { return CurrentRun->station.jobLimit; }

bool StationTraceRequested() { return CurrentRun->station.traceRequested; }
