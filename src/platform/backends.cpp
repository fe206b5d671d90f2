#include "platform/backends.h"

#include <stdexcept>

#include "platform/linux/linux_backend.h"
#include "platform/sim/sim_machine.h"

namespace txp {
namespace {

std::unique_ptr<Backend> OpenSim(const std::string& machineDir, PowerCutHook beforePowerCut,
                                 std::string* error) {
  // A std::exception from opening the machine ends here and becomes null, with its text in error.
  try {
    auto machine = txpsim::SimMachine::Open(machineDir);
    machine->SetBeforePowerCut(beforePowerCut);
    return machine;
  } catch (const std::exception& fault) {
    *error = fault.what();
    return nullptr;
  }
}

}  // namespace

std::unique_ptr<Backend> OpenNamedBackend(const Settings& settings, PowerCutHook beforePowerCut,
                                          std::string* error) {
  if ("sim" == settings.platform) {
    return OpenSim(settings.simMachineDir, beforePowerCut, error);
  }
  if ("linux" == settings.platform) {
    return OpenLinuxBackend(
        settings,
        [beforePowerCut](const std::string& machineDir, std::string* simError) {
          return OpenSim(machineDir, beforePowerCut, simError);
        },
        error);
  }
  *error = settings.Fault("TXP_PLATFORM");
  return nullptr;
}

std::string DescribeNamedBackend(const Settings& settings) {
  if ("sim" == settings.platform) {
    return "Simulated PC, machine directory " + settings.simMachineDir;
  }
  if ("linux" == settings.platform) {
    return LinuxBackendDescription(settings);
  }
  return "Unknown platform " + settings.platform;
}

}  // namespace txp
