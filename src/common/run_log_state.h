// What the run log keeps for the length of a run (src/control/run_log.h): the
// log's descriptors, the run's id and settings, and the operation whose lines
// it is writing.
#pragma once

#include <limits.h>
#include <time.h>

#include <cstdint>
#include <string>

#include "settings/settings.h"

constexpr int NO_LOG = -1;
constexpr int RUN_ID_BYTES = 16;

struct RunLogState {
  int file = NO_LOG;
  int reader = NO_LOG;  // the same file, read back for its last line and today's serial numbers
  char path[PATH_MAX] = {};
  timespec operationStart = {};    // wall clock, for the line's time
  int64_t operationStartTick = 0;  // monotonic, for its duration
  uint16_t operationIoBase = 0;
  bool operationGen2 = false;
  char operationLetter = 0;
  bool beginNotWritten = false;  // the adapter was left alone, and has no end line either
  char runId[2 * RUN_ID_BYTES + 1] = {};
  bool todaysSerialsRead =
      false;  // the log's serial numbers of today, read back at the first prompt
  std::string platform = txp::DEFAULT_PLATFORM;              // TXP_PLATFORM as the run has it
  std::string simMachineDir = txp::DEFAULT_SIM_MACHINE_DIR;  // TXP_SIM_DIR
  std::string stationName;                                   // TXP_STATION
  std::string sudoUser;                                      // SUDO_USER
  std::string linuxPorts;                                    // TXP_LINUX_PORTS as given
};
