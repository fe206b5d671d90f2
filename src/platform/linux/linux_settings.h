// The Linux backend's settings, all from TXP_LINUX_* environment variables,
// so that the program's command line stays the same on every platform. The
// ones that point the backend at a made-up machine (another sysfs, a dump of
// a bus, a driver that may be ignored) are for tests and demonstrations: they
// work only together with simulated ports, so that no setting can aim a run on
// real adapters at a file or a device of someone's choosing.
#pragma once

#include <cstdint>
#include <string>

namespace txplinux {

enum class PortMethod {
  AUTO,      // resource0, and on x86 ioperm when resource0 cannot be used
  RESOURCE,  // the device's sysfs resource0 file only
  IOPERM,    // ioperm and inw/outw only (x86)
  SIM,       // the register windows of a simulated machine directory
};

// A sector erase may take up to 15 s within the flash datasheet's limits; a
// status poll goes on for twice that before the program calls it failed.
constexpr uint32_t MINIMUM_POLL_MILLISECONDS = 30000;

struct LinuxSettings {
  std::string sysfsRoot = "/sys";             // TXP_LINUX_SYSFS (simulated ports only)
  std::string pciDump;                        // TXP_LINUX_PCI_DUMP (simulated ports only)
  bool allowBoundDriver = false;              // TXP_LINUX_ALLOW_BOUND (simulated ports only)
  PortMethod portMethod = PortMethod::AUTO;   // TXP_LINUX_PORTS
  std::string simMachineDir;                  // TXP_LINUX_PORTS=sim:<dir>
  bool waitForLock = true;                    // TXP_LINUX_LOCK_WAIT
  // The least wall-clock time of a flash status poll; no variable sets it.
  uint32_t minimumPollMilliseconds = MINIMUM_POLL_MILLISECONDS;
};

// Reads the settings; false with a one-line reason when one is malformed, or
// when a test setting comes with a real port method.
bool ReadLinuxSettings(LinuxSettings* settings, std::string* error);

// The banner's line for these settings.
std::string DescribeLinuxSettings(const LinuxSettings& settings);

}  // namespace txplinux
