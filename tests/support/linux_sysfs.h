// Fixtures for the Linux backend: a fake sysfs tree in a directory, and the
// libpci dump files checked in beside its tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace txptest {

// tests/platform/linux/data/<name>.
std::filesystem::path LinuxTestDump(const std::string& name);

// root/bus/pci/devices/<address>/ for each device added, holding what the
// Linux backend's checks read: the resource file, the driver link, resource0.
class FakeSysfs {
 public:
  static constexpr uint64_t IO_WINDOW_FLAGS = 0x40101;  // as the kernel marks an I/O BAR

  explicit FakeSysfs(std::filesystem::path root);
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path DeviceDir(const std::string& address) const;

  // BAR0's line of the resource file is start, end and flags; resource0 is a
  // file as long as the window (a plain file standing in for the ports).
  void AddDevice(const std::string& address, uint64_t start, uint64_t end,
                 uint64_t flags = IO_WINDOW_FLAGS);
  void BindDriver(const std::string& address, const std::string& driver);
  // A driver entry that is no link, so that reading it fails (EINVAL).
  void BreakDriverLink(const std::string& address);
  // resource0 replaced by a symbolic link to target.
  void LinkResource0To(const std::string& address, const std::filesystem::path& target);
  // The device as the kernel removes it: its directory goes.
  void RemoveDevice(const std::string& address);
  // The securityfs lockdown file, e.g. "none [integrity] confidentiality".
  void SetLockdown(const std::string& modes);

 private:
  std::filesystem::path root_;
};

}  // namespace txptest
