// The adapter's checks run when the program reads its BAR0, which it does for
// every adapter it has taken and before any port access: a failed check then
// fails that read, and the program ends as it does for an adapter whose base
// it cannot get, with nothing on the bus touched. Ports of an adapter that has
// not passed are never reached.
#include "platform/linux/linux_backend.h"

#include <set>
#include <stdexcept>
#include <vector>

#include "platform/linux/adapter_lock.h"
#include "platform/linux/fault_report.h"
#include "platform/linux/linux_settings.h"
#include "platform/linux/microsecond_delay.h"
#include "platform/linux/pci_bus.h"
#include "platform/linux/port_access.h"
#include "platform/linux/sim_ports.h"
#include "platform/linux/sysfs_checks.h"

namespace txplinux {
namespace {

constexpr uint16_t CONFIG_COMMAND = 0x04;
constexpr uint16_t CONFIG_BAR0_LOW = 0x10;
constexpr uint16_t CONFIG_BAR0_HIGH = 0x12;
constexpr uint8_t BIOS_REFUSED = 0x81;  // the BAR0 read fails: the window is not handed out
constexpr int WORD_BITS = 16;

class LinuxBackend : public txp::Backend {
 public:
  LinuxBackend(const LinuxSettings& settings, std::unique_ptr<txp::Backend> simMachine)
      : settings_(settings),
        simMachine_(std::move(simMachine)),
        bus_(PciBusSource{settings.sysfsRoot, settings.pciDump}) {}

  txp::PciFindAnswer FindDevice(uint16_t deviceId, uint16_t vendorId, uint16_t index) override {
    return bus_.FindDevice(deviceId, vendorId, index);
  }

  txp::PciConfigAnswer ReadConfigWord(uint8_t busNumber, uint8_t deviceFunction,
                                      uint16_t offset) override {
    txp::PciConfigAnswer answer = bus_.ReadConfigWord(busNumber, deviceFunction, offset);
    if (CONFIG_BAR0_LOW != offset || answer.carry || 0 != answer.returnCode) {
      return answer;
    }
    std::string error;
    if (!PrepareAdapter(busNumber, deviceFunction, &error)) {
      ReportFault(error);
      answer.carry = true;
      answer.returnCode = BIOS_REFUSED;
    }
    return answer;
  }

  uint16_t PortRead16(uint16_t port) override { return router_.Read16(port); }
  void PortWrite16(uint16_t port, uint16_t value) override { router_.Write16(port, value); }
  void Delay(uint32_t microseconds) override { delay_.Wait(microseconds); }

 private:
  bool PrepareAdapter(uint8_t busNumber, uint8_t deviceFunction, std::string* error);
  bool ReadAdapterConfig(uint8_t busNumber, uint8_t deviceFunction, AdapterConfig* config,
                         std::string* error);
  bool PortIoAllowed(std::string* error) const;
  std::unique_ptr<PortWindow> OpenPorts(const AdapterConfig& config, const IoWindow& window,
                                        PortRouter::Fallback* fallback, std::string* error);

  LinuxSettings settings_;
  std::unique_ptr<txp::Backend> simMachine_;  // outlives the windows on it
  PciBus bus_;
  std::vector<std::unique_ptr<AdapterLock>> locks_;  // released after the windows close
  std::set<PciAddress> prepared_;
  PortRouter router_;
  MicrosecondDelay delay_;
};

bool LinuxBackend::PrepareAdapter(uint8_t busNumber, uint8_t deviceFunction, std::string* error) {
  AdapterConfig config;
  if (!ReadAdapterConfig(busNumber, deviceFunction, &config, error)) {
    return false;
  }
  if (prepared_.count(config.address) != 0) {
    return true;
  }
  std::optional<IoWindow> window =
      CheckAdapter(settings_.sysfsRoot, config, settings_.allowBoundDriver, error);
  if (!window || !PortIoAllowed(error)) {
    return false;
  }
  std::string name = config.address.Name();
  std::unique_ptr<AdapterLock> lock =
      AdapterLock::Acquire(settings_.lockDir, name, settings_.waitForLock, error);
  if (lock == nullptr) {
    return false;
  }
  PortRouter::Fallback fallback;
  std::unique_ptr<PortWindow> io = OpenPorts(config, *window, &fallback, error);
  if (io == nullptr) {
    return false;
  }
  router_.Add(name, *window, std::move(io), std::move(fallback));
  locks_.push_back(std::move(lock));
  prepared_.insert(config.address);
  return true;
}

bool LinuxBackend::ReadAdapterConfig(uint8_t busNumber, uint8_t deviceFunction,
                                     AdapterConfig* config, std::string* error) {
  std::optional<PciAddress> address = bus_.AddressOf(busNumber, deviceFunction);
  if (!address) {
    *error = "no PCI device at bus " + std::to_string(busNumber) + " device/function " +
             std::to_string(deviceFunction);
    return false;
  }
  config->address = *address;
  txp::PciConfigAnswer command = bus_.ReadConfigWord(busNumber, deviceFunction, CONFIG_COMMAND);
  txp::PciConfigAnswer low = bus_.ReadConfigWord(busNumber, deviceFunction, CONFIG_BAR0_LOW);
  txp::PciConfigAnswer high = bus_.ReadConfigWord(busNumber, deviceFunction, CONFIG_BAR0_HIGH);
  if (command.carry || low.carry || high.carry) {
    *error = address->Name() + ": cannot read its command register and BAR0";
    return false;
  }
  config->command = command.word;
  config->bar0 = (static_cast<uint32_t>(high.word) << WORD_BITS) | low.word;
  return true;
}

bool LinuxBackend::PortIoAllowed(std::string* error) const {
  if (PortMethod::kSim == settings_.portMethod) {
    return true;
  }
  std::optional<std::string> lockdown = LockdownForbiddingPortIo(settings_.sysfsRoot);
  if (lockdown) {
    *error = "the kernel is locked down (" + *lockdown +
             "), which forbids port I/O from programs; boot without lockdown (Secure Boot "
             "enforces it) to program adapters";
    return false;
  }
  return true;
}

std::unique_ptr<PortWindow> LinuxBackend::OpenPorts(const AdapterConfig& config,
                                                    const IoWindow& window,
                                                    PortRouter::Fallback* fallback,
                                                    std::string* error) {
  std::string resourceFile = SysfsDevice(settings_.sysfsRoot, config.address).ResourceFile(0);
  switch (settings_.portMethod) {
    case PortMethod::kSim:
      return std::make_unique<SimPortWindow>(*simMachine_);
    case PortMethod::kIoperm:
      return IopermWindow::Open(window, error);
    case PortMethod::kResource:
      return ResourceFileWindow::Open(resourceFile, window.first, error);
    case PortMethod::kAuto:
      break;
  }
  std::string resourceError;
  std::unique_ptr<PortWindow> io =
      ResourceFileWindow::Open(resourceFile, window.first, &resourceError);
  if (io != nullptr) {
    // Older kernels open resource0 but refuse port I/O through it.
    *fallback = [window](std::string* why) { return IopermWindow::Open(window, why); };
    return io;
  }
  std::string iopermError;
  io = IopermWindow::Open(window, &iopermError);
  if (io == nullptr) {
    *error = resourceError + "; " + iopermError;
  }
  return io;
}

}  // namespace
}  // namespace txplinux

namespace txp {

std::unique_ptr<Backend> OpenLinuxBackend(const SimulatedPortsOpener& openSimulatedPorts,
                                          std::string* error) {
  txplinux::LinuxSettings settings;
  if (!txplinux::ReadLinuxSettings(&settings, error)) {
    return nullptr;
  }
  std::unique_ptr<Backend> simMachine;
  if (txplinux::PortMethod::kSim == settings.portMethod) {
    simMachine = openSimulatedPorts(settings.simMachineDir, error);
    if (simMachine == nullptr) {
      return nullptr;
    }
  }
  return std::make_unique<txplinux::LinuxBackend>(settings, std::move(simMachine));
}

std::string LinuxBackendDescription() {
  txplinux::LinuxSettings settings;
  std::string ignored;
  txplinux::ReadLinuxSettings(&settings, &ignored);
  return txplinux::DescribeLinuxSettings(settings);
}

}  // namespace txp
