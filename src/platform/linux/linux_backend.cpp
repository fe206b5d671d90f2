// Discovery reads only configuration space. An adapter is taken when the
// program first works on it (its check before an operation, or its first port
// access): the lock first, so that no other program changes it meanwhile,
// then the checks, then its ports. Adapters the run never works on are never
// locked, checked or opened, so a busy or driver-held card does not stand in
// the way of another. Before each pass that must not be cut short the checks
// that the kernel can change under a running program (a driver bound, I/O
// decoding switched off, the device removed) run again, and a failure there
// stops the pass before it writes anything.
#include "platform/linux/linux_backend.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/monotonic_clock.h"
#include "platform/fault_report.h"
#include "platform/pci_ids.h"
#include "platform/linux/adapter_lock.h"
#include "platform/linux/microsecond_delay.h"
#include "platform/linux/pci_bus.h"
#include "platform/linux/port_access.h"
#include "platform/linux/sim_ports.h"
#include "platform/linux/sysfs_checks.h"

namespace txplinux {

using txpplatform::Printable;
using txpplatform::ReportFault;

namespace {

constexpr uint16_t CONFIG_COMMAND = 0x04;
constexpr uint16_t CONFIG_BAR0_LOW = 0x10;
constexpr uint16_t CONFIG_BAR0_HIGH = 0x12;
constexpr uint16_t IO_BASE_MASK = 0xFF00;  // the program's base: BAR0's bits 8-15
constexpr uint32_t BASE_BLOCK_PORTS = 0x100;
constexpr int WORD_BITS = 16;

std::string BaseText(uint16_t ioBase) {
  char text[16];
  snprintf(text, sizeof text, "0x%04X", ioBase);
  return text;
}

// A device whose BAR0 the program has read: the adapter it may work on.
struct Adapter {
  enum class State { WAITING, OPEN, REFUSED };

  PciAddress address;
  uint8_t busNumber = 0;
  uint8_t deviceFunction = 0;
  uint16_t ioBase = 0;
  State state = State::WAITING;
  std::string refusal;  // why it may not be driven
  std::unique_ptr<SysfsDevice> device;
  std::unique_ptr<AdapterLock> lock;
  IoWindow window;
  std::string allowedDriver;

  bool Covers(uint16_t port) const {
    return port >= ioBase && static_cast<uint32_t>(port - ioBase) < BASE_BLOCK_PORTS;
  }
};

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
    if (CONFIG_BAR0_LOW == offset && !answer.carry && 0 == answer.returnCode) {
      Remember(busNumber, deviceFunction, answer.word);
    }
    return answer;
  }

  uint16_t PortRead16(uint16_t port) override {
    TakeAdapterAt(port);
    return router_.Read16(port);
  }
  void PortWrite16(uint16_t port, uint16_t value) override {
    TakeAdapterAt(port);
    router_.Write16(port, value);
  }
  void Delay(uint32_t microseconds) override { delay_.Wait(microseconds); }

  bool CheckAdapter(uint16_t ioBase) override;

  uint32_t PollStart() override { return MonotonicMilliseconds(); }
  // Whole milliseconds on both ends: only a count past the least time
  // guarantees that much has passed.
  bool PollTimeLeft(uint32_t start) override {
    return MonotonicMilliseconds() - start <= settings_.minimumPollMilliseconds;
  }

 private:
  void Remember(uint8_t busNumber, uint8_t deviceFunction, uint16_t bar0Low);
  void RememberTheBusAdapters();
  Adapter* KnownAdapterAt(uint16_t ioBase);
  Adapter* AdapterAt(uint16_t ioBase);
  void TakeAdapterAt(uint16_t port);
  bool Take(Adapter& adapter);
  bool Lock(Adapter& adapter, std::string* error);
  bool Check(Adapter& adapter, std::string* error);
  bool ReadAdapterConfig(const Adapter& adapter, AdapterConfig* config, std::string* error);
  bool PortIoAllowed(std::string* error) const;
  bool OpenPorts(Adapter& adapter, std::string* error);
  void Refuse(Adapter& adapter, const std::string& reason);

  LinuxSettings settings_;
  std::unique_ptr<txp::Backend> simMachine_;  // outlives the windows on it
  PciBus bus_;
  std::vector<std::unique_ptr<Adapter>> adapters_;  // their locks outlive the windows
  int waiting_ = 0;                                 // adapters not yet taken
  PortRouter router_;
  MicrosecondDelay delay_;
};

void LinuxBackend::Remember(uint8_t busNumber, uint8_t deviceFunction, uint16_t bar0Low) {
  std::optional<PciAddress> address = bus_.AddressOf(busNumber, deviceFunction);
  if (!address) {
    return;
  }
  for (const auto& known : adapters_) {
    if (known->address == *address) {
      return;
    }
  }
  auto adapter = std::make_unique<Adapter>();
  adapter->address = *address;
  adapter->busNumber = busNumber;
  adapter->deviceFunction = deviceFunction;
  adapter->ioBase = bar0Low & IO_BASE_MASK;
  adapters_.push_back(std::move(adapter));
  ++waiting_;
}

// A program that opens the platform after discovery ran in another process
// (each adapter's process in station mode) has read no BAR0 itself: the
// adapters are then read from the bus as discovery reads them, from
// configuration space only.
void LinuxBackend::RememberTheBusAdapters() {
  for (uint16_t deviceId : {TXP4500_DEVICE_ID, NXA4600_DEVICE_ID}) {
    for (uint16_t index = 0;; ++index) {
      txp::PciFindAnswer found = bus_.FindDevice(deviceId, NORVEX_VENDOR_ID, index);
      if (found.carry) {
        break;
      }
      ReadConfigWord(found.busNumber, found.deviceFunction, CONFIG_BAR0_LOW);
    }
  }
}

Adapter* LinuxBackend::KnownAdapterAt(uint16_t ioBase) {
  for (const auto& adapter : adapters_) {
    if (adapter->ioBase == ioBase) {
      return adapter.get();
    }
  }
  return nullptr;
}

Adapter* LinuxBackend::AdapterAt(uint16_t ioBase) {
  Adapter* adapter = KnownAdapterAt(ioBase);
  if (adapter == nullptr) {
    RememberTheBusAdapters();
    adapter = KnownAdapterAt(ioBase);
  }
  return adapter;
}

void LinuxBackend::TakeAdapterAt(uint16_t port) {
  if (0 == waiting_) {
    return;
  }
  for (const auto& adapter : adapters_) {
    if (Adapter::State::WAITING == adapter->state && adapter->Covers(port)) {
      Take(*adapter);
      return;
    }
  }
}

bool LinuxBackend::CheckAdapter(uint16_t ioBase) {
  Adapter* adapter = AdapterAt(ioBase);
  if (adapter == nullptr) {
    ReportFault("no adapter was found at I/O address " + BaseText(ioBase));
    return false;
  }
  switch (adapter->state) {
    case Adapter::State::WAITING:
      return Take(*adapter);
    case Adapter::State::REFUSED:
      ReportFault(adapter->refusal);
      return false;
    case Adapter::State::OPEN:
      break;
  }
  std::string error;
  if (!Check(*adapter, &error)) {
    Refuse(*adapter, error);
    return false;
  }
  return true;
}

bool LinuxBackend::Take(Adapter& adapter) {
  --waiting_;
  std::string error;
  if (!Lock(adapter, &error) || !Check(adapter, &error) || !OpenPorts(adapter, &error)) {
    router_.AddRefused(adapter.address.Name(),
                       IoWindow{adapter.ioBase, adapter.ioBase + BASE_BLOCK_PORTS - 1});
    Refuse(adapter, error);
    // Nothing of it is open, so another program may have it.
    adapter.lock.reset();
    adapter.device.reset();
    return false;
  }
  adapter.state = Adapter::State::OPEN;
  if (!adapter.allowedDriver.empty()) {
    ReportFault(adapter.address.Name() + " is bound to the kernel driver " + adapter.allowedDriver +
                "; going on because TXP_LINUX_ALLOW_BOUND=1");
  }
  return true;
}

bool LinuxBackend::Lock(Adapter& adapter, std::string* error) {
  adapter.device = SysfsDevice::Open(settings_.sysfsRoot, adapter.address, error);
  if (adapter.device == nullptr) {
    return false;
  }
  UniqueFd resource0 = adapter.device->OpenResource0(error);
  if (!resource0.valid()) {
    return false;
  }
  adapter.lock = AdapterLock::Acquire(std::move(resource0), adapter.device->Path() + "/resource0",
                                      adapter.address.Name(), settings_.waitForLock, error);
  return adapter.lock != nullptr;
}

// Everything is read afresh: the program may have waited for the lock, or
// for the operator, since the adapter was found.
bool LinuxBackend::Check(Adapter& adapter, std::string* error) {
  AdapterConfig config;
  if (!ReadAdapterConfig(adapter, &config, error)) {
    return false;
  }
  std::optional<CheckedAdapter> checked =
      txplinux::CheckAdapter(*adapter.device, config, settings_.allowBoundDriver, error);
  if (!checked || !PortIoAllowed(error)) {
    return false;
  }
  if (Adapter::State::OPEN == adapter.state && (checked->window.first != adapter.window.first ||
                                                checked->window.last != adapter.window.last)) {
    *error = adapter.address.Name() + ": the kernel has moved its I/O window since the program " +
             "took the adapter";
    return false;
  }
  adapter.window = checked->window;
  adapter.allowedDriver = checked->allowedDriver;
  return true;
}

bool LinuxBackend::ReadAdapterConfig(const Adapter& adapter, AdapterConfig* config,
                                     std::string* error) {
  config->address = adapter.address;
  txp::PciConfigAnswer command =
      bus_.ReadConfigWord(adapter.busNumber, adapter.deviceFunction, CONFIG_COMMAND);
  txp::PciConfigAnswer low =
      bus_.ReadConfigWord(adapter.busNumber, adapter.deviceFunction, CONFIG_BAR0_LOW);
  txp::PciConfigAnswer high =
      bus_.ReadConfigWord(adapter.busNumber, adapter.deviceFunction, CONFIG_BAR0_HIGH);
  if (command.carry || low.carry || high.carry) {
    *error = adapter.address.Name() + ": cannot read its command register and BAR0";
    return false;
  }
  config->command = command.word;
  config->bar0 = (static_cast<uint32_t>(high.word) << WORD_BITS) | low.word;
  return true;
}

bool LinuxBackend::PortIoAllowed(std::string* error) const {
  if (PortMethod::SIM == settings_.portMethod) {
    return true;
  }
  std::optional<std::string> lockdown = LockdownForbiddingPortIo(settings_.sysfsRoot);
  if (lockdown) {
    *error = "the kernel is locked down (" + Printable(*lockdown) +
             "), which forbids port I/O from programs; boot without lockdown (Secure Boot "
             "enforces it) to program adapters";
    return false;
  }
  return true;
}

// resource0 is open already, as the lock. ioperm comes in only where that
// file exists but the kernel cannot do port I/O through it, or when asked.
bool LinuxBackend::OpenPorts(Adapter& adapter, std::string* error) {
  std::unique_ptr<PortWindow> io;
  PortRouter::Fallback fallback;
  IoWindow window = adapter.window;
  switch (settings_.portMethod) {
    case PortMethod::SIM:
      io = std::make_unique<SimPortWindow>(*simMachine_);
      break;
    case PortMethod::IOPERM:
      io = IopermWindow::Open(window, error);
      break;
    case PortMethod::RESOURCE:
      io = ResourceFileWindow::OnOpenFile(adapter.lock->fd(), window.first, error);
      break;
    case PortMethod::AUTO:
      io = ResourceFileWindow::OnOpenFile(adapter.lock->fd(), window.first, error);
      // Older kernels open resource0 but refuse port I/O through it.
      fallback = [window](std::string* why) { return IopermWindow::Open(window, why); };
      break;
  }
  if (io == nullptr) {
    return false;
  }
  router_.Add(adapter.address.Name(), window, std::move(io), std::move(fallback));
  return true;
}

void LinuxBackend::Refuse(Adapter& adapter, const std::string& reason) {
  adapter.state = Adapter::State::REFUSED;
  adapter.refusal = reason;
  router_.Close(adapter.address.Name());
  ReportFault(reason);
}

}  // namespace

std::unique_ptr<txp::Backend> MakeLinuxBackend(const LinuxSettings& settings,
                                               std::unique_ptr<txp::Backend> simMachine) {
  return std::make_unique<LinuxBackend>(settings, std::move(simMachine));
}

}  // namespace txplinux

namespace txp {

std::unique_ptr<Backend> OpenLinuxBackend(const Settings& settings,
                                          const SimulatedPortsOpener& openSimulatedPorts,
                                          std::string* error) {
  if (!settings.LinuxFault().empty()) {
    *error = settings.LinuxFault();
    return nullptr;
  }
  const LinuxSettings& linuxBackend = settings.linuxBackend;
  std::unique_ptr<Backend> simMachine;
  if (txplinux::PortMethod::SIM == linuxBackend.portMethod) {
    simMachine = openSimulatedPorts(linuxBackend.simMachineDir, error);
    if (simMachine == nullptr) {
      return nullptr;
    }
  }
  return txplinux::MakeLinuxBackend(linuxBackend, std::move(simMachine));
}

std::string LinuxBackendDescription(const Settings& settings) {
  return txplinux::DescribeLinuxSettings(settings.linuxBackend);
}

}  // namespace txp
