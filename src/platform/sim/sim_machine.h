// The simulated PC: a PCI bus holding the devices of a machine directory, each
// Norvex adapter a register window with its EEPROM and flash chip behind it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/sim/adapter_claim.h"
#include "platform/sim/machine_config.h"
#include "platform/sim/register_window.h"
#include "platform/sim/run_events.h"
#include "platform/sim/sim_clock.h"

namespace txpsim {

class ChipFile;

class SimMachine : public txp::Backend {
 public:
  // Opens (creating the default machine when the directory does not exist) the
  // machine directory, reading machine.json under a shared lock held while the
  // machine is open; each adapter is locked for itself when it is first
  // reached. Throws std::runtime_error with a one-line message that names the
  // file and the fault.
  static std::unique_ptr<SimMachine> Open(const std::filesystem::path& machineDir);
  ~SimMachine() override;

  txp::PciFindAnswer FindDevice(uint16_t deviceId, uint16_t vendorId, uint16_t index) override;
  txp::PciConfigAnswer ReadConfigWord(uint8_t busNumber, uint8_t deviceFunction,
                                      uint16_t offset) override;
  uint16_t PortRead16(uint16_t port) override { return ObservedRead(port); }
  void PortWrite16(uint16_t port, uint16_t value) override { ObservedWrite(port, value); }
  void Delay(uint32_t microseconds) override;
  bool CheckAdapter(uint16_t ioBase) override;
  uint32_t PollStart() override;
  bool PollTimeLeft(uint32_t start) override;

  // While no power cut, interrupt or vanishing card is set and the machine is
  // not timed, nothing needs to see the accesses, and the window's own read
  // and write are the whole of each one.
  txp::PortAccess Ports() override;

  void SetBeforePowerCut(txp::PowerCutHook hook);

 private:
  static constexpr uint16_t UNMAPPED_PORT_WORD = 0xFFFF;  // no window: the bus floats high

  // An adapter's window, reached by the accesses only once this process has
  // claimed the adapter.
  struct Adapter {
    std::unique_ptr<RegisterWindow> window;
    std::string lockFile;
    std::string name;  // as messages name it
    AdapterClaim claim;
    bool refused = false;  // the claim failed: the window stays out of reach
    // vanish_after: after that many accesses to its window the card is gone
    // from the bus, as when it is pulled: its ports read all ones and take nothing.
    uint64_t accessesBeforeVanishing = UINT64_MAX;
    uint64_t accesses = 0;
    bool gone = false;
  };

  SimMachine(MachineConfig config, const std::filesystem::path& machineDir, int lockFd);
  uint16_t ObservedRead(uint16_t port) {
    if (observed_) {
      BeforeAccess(port);
    }
    uint16_t value = ReadWindow(port);
    if (events_) {
      events_->After('R', port, value);
    }
    return value;
  }
  void ObservedWrite(uint16_t port, uint16_t value) {
    if (observed_) {
      BeforeAccess(port);
    }
    WriteWindow(port, value);
    if (events_) {
      events_->After('W', port, value);
    }
  }
  uint16_t ReadWindow(uint16_t port) {
    RegisterWindow* window = windowByPage_[port >> 8];
    if (window == nullptr) {
      return ReadUnclaimed(port);
    }
    return window->Read(static_cast<uint8_t>(port & 0xFF));
  }
  void WriteWindow(uint16_t port, uint16_t value) {
    RegisterWindow* window = windowByPage_[port >> 8];
    if (window == nullptr) {
      WriteUnclaimed(port, value);
      return;
    }
    window->Write(static_cast<uint8_t>(port & 0xFF), value);
  }
  void BeforeAccess(uint16_t port);
  uint32_t ClockMilliseconds() const;
  bool Claim(Adapter& adapter, uint16_t page);
  void CountTowardsVanishing(uint16_t page);
  uint16_t ReadUnclaimed(uint16_t port);
  void WriteUnclaimed(uint16_t port, uint16_t value);
  const DeviceConfig* DeviceAt(uint8_t busNumber, uint8_t deviceFunction) const;

  MachineConfig config_;
  int lockFd_;
  std::vector<std::unique_ptr<ChipFile>> chipFiles_;
  std::vector<std::unique_ptr<Adapter>> adapters_;
  std::array<RegisterWindow*, 256> windowByPage_{};  // claimed windows, indexed by port >> 8
  std::array<Adapter*, 256> adapterByPage_{};        // every adapter, claimed or not
  // Every access goes through BeforeAccess: a power cut, an interrupt or a
  // card that vanishes is set, or the machine is timed.
  bool observed_ = false;
  bool vanishing_ = false;
  std::unique_ptr<RunEvents> events_;                   // the power cut and the interrupt, when set
  std::array<int64_t, 256> accessNanosecondsByPage_{};  // on a timed machine
  std::unique_ptr<SimClock> clock_;                     // on a timed machine
};

}  // namespace txpsim
