// The PCI bus as the PCI BIOS would present it, read through libpci: the live
// bus by its linux-sysfs method, or an lspci -x style dump file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend.h"

struct pci_access;
struct pci_dev;

namespace txplinux {

struct PciAddress {
  int domain = 0;
  uint8_t bus = 0;
  uint8_t device = 0;
  uint8_t function = 0;

  uint8_t DeviceFunction() const;
  std::string Name() const;  // "0000:01:00.0", as sysfs names the device
  auto operator<=>(const PciAddress&) const = default;
};

struct PciBusSource {
  std::string sysfsRoot = "/sys";
  std::string dumpFile;  // when set, the dump is read instead of the live bus
};

class PciBus {
 public:
  // Scans the bus. A libpci failure does not end the program: it is reported
  // once on standard error and every later call fails as a PC without a PCI
  // BIOS does.
  explicit PciBus(const PciBusSource& source);
  ~PciBus();
  PciBus(const PciBus&) = delete;
  PciBus& operator=(const PciBus&) = delete;

  txp::PciFindAnswer FindDevice(uint16_t deviceId, uint16_t vendorId, uint16_t index);
  txp::PciConfigAnswer ReadConfigWord(uint8_t busNumber, uint8_t deviceFunction, uint16_t offset);
  // The device the PCI BIOS numbers answer for, if any.
  std::optional<PciAddress> AddressOf(uint8_t busNumber, uint8_t deviceFunction) const;

 private:
  struct Device {
    PciAddress address;
    pci_dev* handle;
    uint16_t vendorId;
    uint16_t deviceId;
    bool reported;  // a note on it has been printed
  };

  void Scan(const PciBusSource& source);
  void TakeDevices();
  void LeaveOutShadowed();
  void NoteShadowedMatches(uint16_t deviceId, uint16_t vendorId);
  const Device* Find(uint8_t busNumber, uint8_t deviceFunction) const;
  bool ReadWord(pci_dev* handle, uint16_t offset, uint16_t* word);
  void Fail(const std::string& message);

  pci_access* access_ = nullptr;
  bool failed_ = false;
  std::vector<Device> devices_;   // in domain, bus, device, function order
  std::vector<Device> shadowed_;  // unreachable by bus and device/function alone
};

}  // namespace txplinux
