#include "platform/backends.h"

#include <stdexcept>

#include "platform/linux/linux_backend.h"
#include "platform/sim/sim_machine.h"

namespace txp {
namespace {

std::unique_ptr<Backend> OpenSim(const std::string& machineDir, PowerCutHook beforePowerCut,
                                 std::string* error) {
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

std::unique_ptr<Backend> OpenNamedBackend(const std::string& name,
                                          const std::string& simMachineDir,
                                          PowerCutHook beforePowerCut, std::string* error) {
  if ("sim" == name) {
    return OpenSim(simMachineDir, beforePowerCut, error);
  }
  if ("linux" == name) {
    return OpenLinuxBackend(
        [beforePowerCut](const std::string& machineDir, std::string* simError) {
          return OpenSim(machineDir, beforePowerCut, simError);
        },
        error);
  }
  *error = "TXP_PLATFORM: unknown platform \"" + name + "\" (known: sim, linux)";
  return nullptr;
}

std::string DescribeNamedBackend(const std::string& name, const std::string& simMachineDir) {
  if ("sim" == name) {
    return "Simulated PC, machine directory " + simMachineDir;
  }
  if ("linux" == name) {
    return LinuxBackendDescription();
  }
  return "Unknown platform " + name;
}

}  // namespace txp
