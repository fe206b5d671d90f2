// The Linux backend's settings, all from TXP_LINUX_* environment variables,
// so that the program's command line stays the same on every platform.
#pragma once

#include <string>

namespace txplinux {

enum class PortMethod {
  kAuto,      // resource0, and on x86 ioperm when resource0 cannot be used
  kResource,  // the device's sysfs resource0 file only
  kIoperm,    // ioperm and inw/outw only (x86)
  kSim,       // the register windows of a simulated machine directory
};

struct LinuxSettings {
  std::string sysfsRoot = "/sys";             // TXP_LINUX_SYSFS
  std::string pciDump;                        // TXP_LINUX_PCI_DUMP: read instead of the live bus
  bool allowBoundDriver = false;              // TXP_LINUX_ALLOW_BOUND
  PortMethod portMethod = PortMethod::kAuto;  // TXP_LINUX_PORTS
  std::string simMachineDir;                  // TXP_LINUX_PORTS=sim:<dir>
  std::string lockDir = "/run/lock";          // TXP_LINUX_LOCK_DIR
  bool waitForLock = true;                    // TXP_LINUX_LOCK_WAIT
};

// Reads the settings; false with a one-line reason when one is malformed.
bool ReadLinuxSettings(LinuxSettings* settings, std::string* error);

// The banner's line for these settings.
std::string DescribeLinuxSettings(const LinuxSettings& settings);

}  // namespace txplinux
