// libpci ends the program from its error callback unless the callback leaves
// by other means. Every libpci call here runs under a guard whose callback
// jumps back out of the library, so a library failure becomes a PCI BIOS
// failure and the program goes on to its own ending.
#include "platform/linux/pci_bus.h"

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>

#include "platform/fault_report.h"

extern "C" {
#include <pci/pci.h>
}

namespace txplinux {

using txpplatform::ReportFault;

namespace {

constexpr uint16_t NO_VENDOR = 0xFFFF;  // what an empty slot answers
constexpr uint16_t NO_DEVICE_WORD = 0xFFFF;
constexpr uint16_t LAST_CONFIG_WORD = 0xFE;  // the PCI BIOS reaches 256 bytes
constexpr uint16_t CONFIG_VENDOR = 0x00;
constexpr uint16_t CONFIG_DEVICE = 0x02;
constexpr uint8_t DEVICE_SHIFT = 3;  // device/function: device in bits 3-7
constexpr size_t MESSAGE_SIZE = 256;

struct LibraryGuard {
  std::jmp_buf jump;
  char message[MESSAGE_SIZE];
};

// The callbacks carry no context, so the guard in force is found here; it is
// set only while a guarded call runs.
thread_local LibraryGuard* activeGuard = nullptr;

// libpci declares its callbacks with GNU attributes; clang counts the noreturn
// one as part of the function's type, so the handler carries the same ones.
__attribute__((noreturn, format(printf, 1, 2))) void OnLibraryError(char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(activeGuard->message, MESSAGE_SIZE, format, arguments);
  va_end(arguments);
  std::longjmp(activeGuard->jump, 1);
}

__attribute__((format(printf, 1, 2))) void IgnoreLibraryNote(char*, ...) {}

// Runs body, which may only call libpci and must own nothing that needs
// destroying, since a failure leaves it by longjmp. False with the library's
// message when it failed.
template <typename Body>
bool Guarded(Body body, std::string* error) {
  LibraryGuard guard;
  LibraryGuard* previous = activeGuard;
  activeGuard = &guard;
  if (0 == setjmp(guard.jump)) {
    body();
    activeGuard = previous;
    return true;
  }
  activeGuard = previous;
  *error = guard.message;
  return false;
}

PciAddress AddressOfHandle(const pci_dev* handle) {
  return PciAddress{handle->domain, handle->bus, handle->dev, handle->func};
}

}  // namespace

uint8_t PciAddress::DeviceFunction() const {
  return static_cast<uint8_t>((device << DEVICE_SHIFT) | function);
}

std::string PciAddress::Name() const {
  char text[32];
  snprintf(text, sizeof text, "%04x:%02x:%02x.%x", domain, bus, device, function);
  return text;
}

PciBus::PciBus(const PciBusSource& source) { Scan(source); }

// libpci links what it builds before it can fail again (its errors come from
// an open, a read or an allocation that precedes the linking), so its
// structures can be freed after a failure too.
PciBus::~PciBus() {
  if (access_ != nullptr) {
    std::string ignored;
    pci_access* access = access_;
    Guarded([access] { pci_cleanup(access); }, &ignored);
  }
}

void PciBus::Scan(const PciBusSource& source) {
  std::string error;
  std::string sysfsPath = source.sysfsRoot + "/bus/pci";
  pci_access* access = nullptr;
  bool scanned = Guarded(
      [&access, &source, &sysfsPath] {
        access = pci_alloc();
        access->error = OnLibraryError;
        access->warning = IgnoreLibraryNote;
        access->debug = IgnoreLibraryNote;
        if (source.dumpFile.empty()) {
          access->method = PCI_ACCESS_SYS_BUS_PCI;
          pci_set_param(access, const_cast<char*>("sysfs.path"),
                        const_cast<char*>(sysfsPath.c_str()));
        } else {
          access->method = PCI_ACCESS_DUMP;
          pci_set_param(access, const_cast<char*>("dump.name"),
                        const_cast<char*>(source.dumpFile.c_str()));
        }
        pci_init(access);
        pci_scan_bus(access);
      },
      &error);
  access_ = access;
  if (!scanned) {
    Fail("libpci: " + error);
    return;
  }
  TakeDevices();
}

void PciBus::TakeDevices() {
  for (pci_dev* handle = access_->devices; handle != nullptr; handle = handle->next) {
    Device device{AddressOfHandle(handle), handle, NO_VENDOR, NO_VENDOR, false};
    if (!ReadWord(handle, CONFIG_VENDOR, &device.vendorId) ||
        !ReadWord(handle, CONFIG_DEVICE, &device.deviceId)) {
      if (failed_) {
        return;
      }
      continue;
    }
    devices_.push_back(device);
  }
  // libpci lists devices in no particular order; the PCI BIOS counts in bus order.
  std::sort(devices_.begin(), devices_.end(),
            [](const Device& a, const Device& b) { return a.address < b.address; });
  LeaveOutShadowed();
}

// The PCI BIOS names a device by bus and device/function alone. A device of a
// later domain whose numbers an earlier one already has cannot be reached so,
// and is left out rather than answered for with another device's registers.
void PciBus::LeaveOutShadowed() {
  std::vector<Device> reachable;
  for (const Device& device : devices_) {
    bool taken = std::any_of(reachable.begin(), reachable.end(), [&device](const Device& other) {
      return other.address.bus == device.address.bus &&
             other.address.DeviceFunction() == device.address.DeviceFunction();
    });
    (taken ? shadowed_ : reachable).push_back(device);
  }
  devices_ = std::move(reachable);
}

void PciBus::NoteShadowedMatches(uint16_t deviceId, uint16_t vendorId) {
  for (Device& device : shadowed_) {
    if (device.vendorId == vendorId && device.deviceId == deviceId && !device.reported) {
      device.reported = true;
      ReportFault(device.address.Name() +
                  " is left out: a device of another PCI domain has the "
                  "same bus, device and function numbers, and the PCI BIOS calls name devices "
                  "by those alone");
    }
  }
}

txp::PciFindAnswer PciBus::FindDevice(uint16_t deviceId, uint16_t vendorId, uint16_t index) {
  txp::PciFindAnswer answer;
  answer.carry = true;
  if (failed_) {
    answer.returnCode = txp::PCI_FUNCTION_NOT_SUPPORTED;
    return answer;
  }
  if (NO_VENDOR == vendorId) {
    answer.returnCode = txp::PCI_BAD_VENDOR_ID;
    return answer;
  }
  uint16_t seen = 0;
  for (const Device& device : devices_) {
    if (device.vendorId != vendorId || device.deviceId != deviceId) {
      continue;
    }
    if (seen++ == index) {
      answer.carry = false;
      answer.returnCode = 0;
      answer.busNumber = device.address.bus;
      answer.deviceFunction = device.address.DeviceFunction();
      return answer;
    }
  }
  NoteShadowedMatches(deviceId, vendorId);
  answer.returnCode = txp::PCI_DEVICE_NOT_FOUND;
  return answer;
}

txp::PciConfigAnswer PciBus::ReadConfigWord(uint8_t busNumber, uint8_t deviceFunction,
                                            uint16_t offset) {
  txp::PciConfigAnswer answer;
  if (failed_) {
    answer.carry = true;
    answer.returnCode = txp::PCI_FUNCTION_NOT_SUPPORTED;
    return answer;
  }
  // Checked here so that libpci's unaligned-read error is never reached.
  if (0 != (offset & 1) || offset > LAST_CONFIG_WORD) {
    answer.carry = true;
    answer.returnCode = txp::PCI_BAD_REGISTER_NUMBER;
    return answer;
  }
  const Device* device = Find(busNumber, deviceFunction);
  if (device == nullptr) {
    answer.word = NO_DEVICE_WORD;
    return answer;
  }
  if (!ReadWord(device->handle, offset, &answer.word)) {
    char where[64];
    snprintf(where, sizeof where, " offset 0x%02X", offset);
    ReportFault("cannot read PCI configuration of " + device->address.Name() + where);
    answer.carry = true;
    answer.returnCode = txp::PCI_BAD_REGISTER_NUMBER;
    answer.word = NO_DEVICE_WORD;
  }
  return answer;
}

std::optional<PciAddress> PciBus::AddressOf(uint8_t busNumber, uint8_t deviceFunction) const {
  const Device* device = Find(busNumber, deviceFunction);
  if (device == nullptr) {
    return std::nullopt;
  }
  return device->address;
}

const PciBus::Device* PciBus::Find(uint8_t busNumber, uint8_t deviceFunction) const {
  for (const Device& device : devices_) {
    if (device.address.bus == busNumber && device.address.DeviceFunction() == deviceFunction) {
      return &device;
    }
  }
  return nullptr;
}

// False when the word cannot be read (a dump that ends early, a config file
// the kernel shortens for an unprivileged reader).
bool PciBus::ReadWord(pci_dev* handle, uint16_t offset, uint16_t* word) {
  uint8_t bytes[2] = {0xFF, 0xFF};
  int read = 0;
  std::string error;
  if (!Guarded([handle, offset, &bytes, &read] { read = pci_read_block(handle, offset, bytes, 2); },
               &error)) {
    Fail("libpci: " + error);
    return false;
  }
  if (0 == read) {
    return false;
  }
  *word = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  return true;
}

void PciBus::Fail(const std::string& message) {
  failed_ = true;
  devices_.clear();
  shadowed_.clear();
  ReportFault(message);
}

}  // namespace txplinux
