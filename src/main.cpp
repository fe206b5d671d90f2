// txpflash: the TXP4xxx NOVRAM and FLASH Programming Utility. Its main is the
// one place that knows station mode, which it hands down into the run.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/stop_request.h"
#include "control/main_flow.h"
#include "control/system_settings.h"
#include "settings/settings.h"
#include "station/station_run.h"
#include "station/station_settings.h"

namespace {

// A program started with descriptor 0, 1 or 2 closed (by a scheduler or a
// service manager) would hand that number to the first file it opens: the
// machine file read as the operator's answers, the run log getting the
// banner. Each closed one is opened on /dev/null first, as a prompt then sees
// the end of input and output goes nowhere.
bool OpenClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (-1 != fcntl(fd, F_GETFD) || EBADF != errno) {
      continue;
    }
    int opened = open("/dev/null", STDIN_FILENO == fd ? O_RDONLY : O_WRONLY);
    if (opened != fd) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!OpenClosedStandardDescriptors()) {
    return EXIT_FAILURE_STATUS;
  }
  txp::Settings settings;
  if (!txp::LoadSettings(&settings)) {
    return EXIT_FAILURE_STATUS;
  }
  WarnIfSimulatedWhereRealIsLikely(settings);
  InstallStopHandlers();
  const AllAdaptersMode station{StationConfigure, StationRunApplies, RunStation};
  return RunUtility(argc - 1, argv + 1, settings, &station);
}
