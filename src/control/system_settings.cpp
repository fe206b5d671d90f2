#include "control/system_settings.h"

#include <unistd.h>

#include <cstdio>

#include "settings/settings.h"

namespace {

// The Linux backend takes simulated ports only in a test (TXP_LINUX_TEST=1);
// the run then says so, as the adapters on the bus are not the ones driven.
void WarnIfLinuxPortsSimulated(const txp::LinuxSettings& linuxBackend) {
  if (linuxBackend.portsText.starts_with("sim:") && linuxBackend.testSwitch) {
    fprintf(stderr,
            "txpflash: warning: TXP_LINUX_PORTS=%s: the ports are those of a simulated machine, "
            "not of the adapters on the bus; no real adapter is programmed\n",
            linuxBackend.portsText.c_str());
  }
}

}  // namespace

void WarnIfSimulatedWhereRealIsLikely(const txp::Settings& settings) {
  if ("linux" == settings.platform) {
    WarnIfLinuxPortsSimulated(settings.linuxBackend);
    return;
  }
  if (txp::DEFAULT_PLATFORM != settings.platform) {
    return;
  }
  bool rootOnDefaultMachine = 0 == geteuid() && !settings.simMachineDirGiven;
  if (settings.underSudo || rootOnDefaultMachine) {
    fprintf(stderr,
            "txpflash: warning: this run drives the simulated PC, not a real adapter; set "
            "TXP_PLATFORM=linux (in /etc/txpflash.conf for every run) to program the adapters\n");
  }
}
