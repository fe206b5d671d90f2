// The backend for a Linux PC holding real adapters: the PCI BIOS calls
// answered from the PCI bus through libpci, the ports of each adapter reached
// through its sysfs resource0 file (or ioperm), once the adapter has passed
// the checks that make it safe to drive. TXP_LINUX_* settings choose the
// sources, so that the same flow runs on a dump file and a simulated machine.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/backend.h"
#include "platform/linux/linux_settings.h"

namespace txp {

// Opens the machine directory whose register windows stand in for the
// adapters' ports under TXP_LINUX_PORTS=sim:DIR; null with a one-line reason.
// Whoever wires the backends passes it in, so that this one knows no simulator.
using SimulatedPortsOpener =
    std::function<std::unique_ptr<Backend>(const std::string& machineDir, std::string* error)>;

// Opens the backend, or returns null with a one-line reason in error.
std::unique_ptr<Backend> OpenLinuxBackend(const SimulatedPortsOpener& openSimulatedPorts,
                                          std::string* error);
std::string LinuxBackendDescription();

}  // namespace txp

namespace txplinux {

// The backend on settings given directly rather than read from the
// environment; simMachine answers the ports under PortMethod::SIM.
std::unique_ptr<txp::Backend> MakeLinuxBackend(const LinuxSettings& settings,
                                               std::unique_ptr<txp::Backend> simMachine);

}  // namespace txplinux
