// What the kernel knows of an adapter, read from sysfs, and the checks that
// must pass before the program may touch the adapter's ports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/linux/pci_bus.h"
#include "platform/linux/port_access.h"

namespace txplinux {

// The part of the adapter's configuration space the checks read.
struct AdapterConfig {
  PciAddress address;
  uint32_t bar0 = 0;     // BAR0, both words
  uint16_t command = 0;  // the command register
};

// The device's directory under <sysfs root>/bus/pci/devices.
class SysfsDevice {
 public:
  SysfsDevice(const std::string& sysfsRoot, const PciAddress& address);
  std::string Path() const { return path_; }
  std::string ResourceFile(int bar) const;  // the file that reaches a BAR's window
  // BAR0's line of the kernel's resource file; false with a reason.
  bool ReadBar0Resource(uint64_t* start, uint64_t* end, uint64_t* flags, std::string* error) const;
  // The name of the kernel driver bound to the device, if one is.
  std::optional<std::string> BoundDriver() const;

 private:
  std::string path_;
};

// The adapter's register window, checked: BAR0 is an I/O BAR that agrees with
// the kernel, long enough for the registers, decoded, and no driver owns the
// device (unless allowBoundDriver). Null with a one-line reason otherwise.
std::optional<IoWindow> CheckAdapter(const std::string& sysfsRoot, const AdapterConfig& config,
                                     bool allowBoundDriver, std::string* error);

// The kernel's lockdown mode when it forbids port I/O from user space
// ("integrity" or "confidentiality"), read from securityfs under the sysfs root.
std::optional<std::string> LockdownForbiddingPortIo(const std::string& sysfsRoot);

}  // namespace txplinux
