// The simulated PC: a PCI bus holding the devices of a machine directory, each
// Norvex adapter a register window with its EEPROM and flash chip behind it.
#pragma once

#include <array>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/backend.h"
#include "platform/sim/machine_config.h"
#include "platform/sim/register_window.h"

namespace txpsim {

class ChipFile;

// Final, and its port accesses inline: the functions it hands the platform
// boundary (Ports) are each the whole access, with no virtual call inside.
class SimMachine final : public txp::Backend {
 public:
  // Opens (creating the default machine when the directory does not exist) and
  // locks the machine directory. Throws std::runtime_error with a one-line
  // message that names the file and the fault.
  static std::unique_ptr<SimMachine> Open(const std::filesystem::path& machineDir);
  ~SimMachine() override;

  txp::PciFindAnswer FindDevice(uint16_t deviceId, uint16_t vendorId, uint16_t index) override;
  txp::PciConfigAnswer ReadConfigWord(uint8_t busNumber, uint8_t deviceFunction,
                                      uint16_t offset) override;
  uint16_t PortRead16(uint16_t port) override {
    if (eventArmed_) {
      BeforeAccess();
    }
    uint16_t value = ReadWindow(port);
    if (eventArmed_) {
      AfterAccess('R', port, value);
    }
    return value;
  }
  void PortWrite16(uint16_t port, uint16_t value) override {
    if (eventArmed_) {
      BeforeAccess();
    }
    WriteWindow(port, value);
    if (eventArmed_) {
      AfterAccess('W', port, value);
    }
  }
  void Delay(uint32_t) override {}

  // While no power cut or interrupt is set, nothing needs to count the
  // accesses, and ReadWindow and WriteWindow are the whole of each one.
  txp::PortAccess Ports() override;
  uint16_t ReadWindow(uint16_t port) {
    RegisterWindow* window = windowByPage_[port >> 8];
    return window == nullptr ? UNMAPPED_PORT_WORD : window->Read(static_cast<uint8_t>(port & 0xFF));
  }
  void WriteWindow(uint16_t port, uint16_t value) {
    RegisterWindow* window = windowByPage_[port >> 8];
    if (window != nullptr) {
      window->Write(static_cast<uint8_t>(port & 0xFF), value);
    }
  }

  void SetBeforePowerCut(txp::PowerCutHook hook) { beforePowerCut_ = hook; }

 private:
  static constexpr uint16_t UNMAPPED_PORT_WORD = 0xFFFF;  // no window: the bus floats high

  SimMachine(MachineConfig config, const std::filesystem::path& machineDir, int lockFd);
  // The count of armed events: checked before an access for the operator's
  // interrupt, after it for the power cut, which lets that access complete.
  void BeforeAccess();
  void AfterAccess(char kind, uint16_t port, uint16_t value);
  [[noreturn]] void CutPower(char kind, uint16_t port, uint16_t value);
  const DeviceConfig* DeviceAt(uint8_t busNumber, uint8_t deviceFunction) const;

  MachineConfig config_;
  int lockFd_;
  std::vector<std::unique_ptr<ChipFile>> chipFiles_;
  std::vector<std::unique_ptr<RegisterWindow>> windows_;
  std::array<RegisterWindow*, 256> windowByPage_{};  // indexed by port >> 8
  // Port accesses still allowed before the power cut, and before the signal
  // sent from outside (the operator's Ctrl-C, SIGINT, unless the machine names
  // another); the count runs only while one of them is armed.
  bool eventArmed_ = false;
  uint64_t accesses_ = 0;
  uint64_t powerCutAt_ = UINT64_MAX;
  uint64_t interruptAt_ = UINT64_MAX;
  int interruptSignal_ = SIGINT;
  txp::PowerCutHook beforePowerCut_ = nullptr;
};

}  // namespace txpsim
