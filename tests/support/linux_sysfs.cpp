/*
 * Builds on disk the part of a sysfs tree that PCI checks look at, so they can run against
 * ordinary files. The constructor makes the bus directory, AddDevice fills one device's directory,
 * and later calls swap or remove single entries in it. BindDriver and LinkResource0To need the
 * device added first, because the links they make go into its directory.
 */
#include "support/linux_sysfs.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "support/test_support.h"

namespace txptest {

std::filesystem::path LinuxTestDump(const std::string& name) {
  return std::filesystem::path(__FILE__).parent_path().parent_path() / "platform" / "linux" /
         "data" / name;
}

FakeSysfs::FakeSysfs(std::filesystem::path root) : root_(std::move(root)) {
  std::filesystem::create_directories(root_ / "bus" / "pci" / "devices");
}

std::filesystem::path FakeSysfs::DeviceDir(const std::string& address) const {
  return root_ / "bus" / "pci" / "devices" / address;
}

void FakeSysfs::AddDevice(const std::string& address, uint64_t start, uint64_t end,
                          uint64_t flags) {
  std::filesystem::create_directories(DeviceDir(address));
  char line[128];
  snprintf(line, sizeof line, "0x%016" PRIx64 " 0x%016" PRIx64 " 0x%016" PRIx64 "\n", start, end,
           flags);
  std::string unused = "0x0000000000000000 0x0000000000000000 0x0000000000000000\n";
  std::string resource = line;
  // Six zero lines follow BAR0's, for BARs 1 to 5 and the expansion ROM.
  for (int bar = 1; bar < 7; ++bar) {
    resource += unused;
  }
  WriteFile(DeviceDir(address) / "resource", resource);
  // Both ends belong to the window, hence the + 1: 0x300 to 0x3FF gives 256 bytes. An end below
  // start gives an empty file, not a wrapped, huge length.
  size_t length = end >= start ? static_cast<size_t>(end - start + 1) : 0;
  WriteBytes(DeviceDir(address) / "resource0", std::vector<uint8_t>(length, 0));
}

void FakeSysfs::BindDriver(const std::string& address, const std::string& driver) {
  std::filesystem::path driverDir = root_ / "bus" / "pci" / "drivers" / driver;
  std::filesystem::create_directories(driverDir);
  // Fails if the device already has a driver entry, so a device is bound once.
  std::filesystem::create_directory_symlink(driverDir, DeviceDir(address) / "driver");
}

void FakeSysfs::BreakDriverLink(const std::string& address) {
  WriteFile(DeviceDir(address) / "driver", "");
}

void FakeSysfs::LinkResource0To(const std::string& address, const std::filesystem::path& target) {
  // A symbolic link cannot be created over an existing name, so the plain file goes first.
  std::filesystem::remove(DeviceDir(address) / "resource0");
  std::filesystem::create_symlink(target, DeviceDir(address) / "resource0");
}

void FakeSysfs::RemoveDevice(const std::string& address) {
  std::filesystem::remove_all(DeviceDir(address));
}

void FakeSysfs::SetLockdown(const std::string& modes) {
  std::filesystem::create_directories(root_ / "kernel" / "security");
  WriteFile(root_ / "kernel" / "security" / "lockdown", modes + "\n");
}

}  // namespace txptest
