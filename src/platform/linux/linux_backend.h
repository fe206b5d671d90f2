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
#include "settings/settings.h"

namespace txp {

// Opens the machine directory whose register windows stand in for the
// adapters' ports under TXP_LINUX_PORTS=sim:DIR; null with a one-line reason.
// Whoever wires the backends passes it in, so that this one knows no simulator.
using SimulatedPortsOpener =
    std::function<std::unique_ptr<Backend>(const std::string& machineDir, std::string* error)>;

// Opens the backend on the run's settings, or returns null with a one-line
// reason in error (a refused TXP_LINUX_* setting among them).
std::unique_ptr<Backend> OpenLinuxBackend(const Settings& settings,
                                          const SimulatedPortsOpener& openSimulatedPorts,
                                          std::string* error);
std::string LinuxBackendDescription(const Settings& settings);

}  // namespace txp

namespace txplinux {

// The backend on its own settings alone; simMachine answers the ports under PortMethod::SIM.
std::unique_ptr<txp::Backend> MakeLinuxBackend(const LinuxSettings& settings,
                                               std::unique_ptr<txp::Backend> simMachine);

}  // namespace txplinux
