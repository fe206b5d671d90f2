// What the kernel knows of an adapter, read from sysfs, and the checks that
// must pass before the program may touch the adapter's ports.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/unique_fd.h"
#include "platform/linux/pci_bus.h"
#include "platform/linux/port_access.h"

namespace txplinux {

using txp::UniqueFd;

// The part of the adapter's configuration space the checks read.
struct AdapterConfig {
  PciAddress address;
  uint32_t bar0 = 0;     // BAR0, both words
  uint16_t command = 0;  // the command register
};

// The device's directory under <sysfs root>/bus/pci/devices, held open: every
// file of the device is reached from it and no symbolic link is followed, so
// a link swapped in after the device was found cannot redirect a read, the
// lock or the ports to another file.
class SysfsDevice {
 public:
  // Null with a one-line reason when the device is not there.
  static std::unique_ptr<SysfsDevice> Open(const std::string& sysfsRoot, const PciAddress& address,
                                           std::string* error);
  const std::string& Path() const { return path_; }
  const std::string& Name() const { return name_; }
  // resource0, which reaches BAR0's window, opened for reading and writing.
  // Only root can open it, which makes it the adapter's lock as well.
  UniqueFd OpenResource0(std::string* error) const;
  // BAR0's line of the kernel's resource file; false with a reason.
  bool ReadBar0Resource(uint64_t* start, uint64_t* end, uint64_t* flags, std::string* error) const;
  // The kernel driver bound to the device, empty when none is. False with a
  // reason when the driver link cannot be read: then nobody knows.
  bool BoundDriver(std::string* driver, std::string* error) const;

 private:
  SysfsDevice(std::string path, std::string name, UniqueFd dir)
      : path_(std::move(path)), name_(std::move(name)), dir_(std::move(dir)) {}
  std::string path_;
  std::string name_;
  UniqueFd dir_;
};

struct CheckedAdapter {
  IoWindow window;
  std::string allowedDriver;  // a driver that holds the device, taken on request
};

// The adapter's register window, checked: BAR0 is an I/O BAR that agrees with
// the kernel, long enough for the registers and no longer than 256 ports,
// decoded, and no driver owns the device (unless allowBoundDriver). Null with
// a one-line reason otherwise.
std::optional<CheckedAdapter> CheckAdapter(const SysfsDevice& device, const AdapterConfig& config,
                                           bool allowBoundDriver, std::string* error);

// The kernel's lockdown mode when it forbids port I/O from user space
// ("integrity" or "confidentiality"), read from securityfs under the sysfs root.
std::optional<std::string> LockdownForbiddingPortIo(const std::string& sysfsRoot);

}  // namespace txplinux
