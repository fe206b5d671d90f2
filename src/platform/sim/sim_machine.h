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

namespace txpsim {

class ChipFile;
class RegisterWindow;

class SimMachine : public txp::Backend {
 public:
  // Opens (creating the default machine when the directory does not exist) and
  // locks the machine directory. Throws std::runtime_error with a one-line
  // message that names the file and the fault.
  static std::unique_ptr<SimMachine> Open(const std::filesystem::path& machineDir);
  ~SimMachine() override;

  txp::PciFindAnswer FindDevice(uint16_t deviceId, uint16_t vendorId, uint16_t index) override;
  txp::PciConfigAnswer ReadConfigWord(uint8_t busNumber, uint8_t deviceFunction,
                                      uint16_t offset) override;
  uint16_t PortRead16(uint16_t port) override;
  void PortWrite16(uint16_t port, uint16_t value) override;
  void Delay(uint32_t) override {}

  // Called just before a power cut ends the process, with the port access the
  // cut follows (kind 'R' or 'W'; kind 0 when it comes before the first one),
  // so that the boundary can record that access and its buffered records reach
  // their files first.
  using PowerCutHook = void (*)(char kind, uint16_t port, uint16_t value);
  void SetBeforePowerCut(PowerCutHook hook) { beforePowerCut_ = hook; }

 private:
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
  PowerCutHook beforePowerCut_ = nullptr;
};

}  // namespace txpsim
