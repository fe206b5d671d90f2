#include "platform/linux/linux_settings.h"

namespace txplinux {
namespace {

const char* PortMethodText(const LinuxSettings& settings) {
  switch (settings.portMethod) {
    case PortMethod::AUTO:
      return "ports through sysfs resource0 (ioperm fallback)";
    case PortMethod::RESOURCE:
      return "ports through sysfs resource0";
    case PortMethod::IOPERM:
      return "ports through ioperm";
    case PortMethod::SIM:
      // Ends in a space because DescribeLinuxSettings appends the directory to it.
      return "ports of simulated machine ";
  }
  return "";
}

}  // namespace

// The defaults give "Linux PC, PCI bus through /sys, ports through sysfs resource0 (ioperm
// fallback)".
std::string DescribeLinuxSettings(const LinuxSettings& settings) {
  std::string bus = settings.pciDump.empty() ? "PCI bus through " + settings.sysfsRoot
                                             : "PCI dump file " + settings.pciDump;
  std::string ports = PortMethodText(settings);
  if (PortMethod::SIM == settings.portMethod) {
    ports += settings.simMachineDir;
  }
  return "Linux PC, " + bus + ", " + ports;
}

}  // namespace txplinux
