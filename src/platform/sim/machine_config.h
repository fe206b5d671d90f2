// machine.json: the description of a simulated PC, read and checked.
#pragma once

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/pci_ids.h"
#include "platform/sim/eeprom_93c56.h"
#include "platform/sim/jedec_flash.h"

namespace txpsim {

struct DeviceConfig {
  std::string name;
  int generation = 0;  // 0: a foreign PCI device without a register window
  uint16_t vendorId = 0;
  uint16_t deviceId = 0;
  uint8_t bus = 0;
  uint8_t slot = 0;
  uint8_t function = 0;
  uint16_t bar0 = 0;
  uint16_t subsystemId = 0;
  uint16_t subsystemVendorId = NORVEX_VENDOR_ID;
  uint16_t savedRegister = 0;
  std::string nvramFile;
  std::string flashFile;
  std::vector<uint16_t> configReadFail;
  std::map<uint16_t, uint8_t> configReadStatus;
  EepromSettings eeprom;
  FlashSettings flash;
  std::optional<uint64_t> powerCutAfter;
  std::optional<uint64_t> interruptAfter;
  std::optional<uint64_t> vanishAfter;  // accesses to its window, then the card is gone
  int interruptSignal = SIGINT;         // what interruptAfter sends
  // On a timed machine, the time of one access to the register window.
  int64_t portAccessNanoseconds = 0;

  uint8_t DeviceFunction() const { return static_cast<uint8_t>((slot << 3) | function); }
  bool IsAdapter() const { return generation != 0; }
};

// Where a timed machine's time comes from: CLOCK_MONOTONIC, or a virtual
// clock that the bus accesses and the program's delays move forward.
enum class MachineClock { WALL, VIRTUAL };

// "timing": the chips and the bus take time, each figure multiplied by scale;
// absent, every operation ends after a count of status reads.
struct MachineTiming {
  double scale = 1.0;
  MachineClock clock = MachineClock::WALL;
  int64_t portAccessNanoseconds = 0;  // ports outside every window
};

struct MachineConfig {
  bool pciBios = true;
  std::optional<MachineTiming> timing;
  std::vector<DeviceConfig> devices;
};

// Parses and checks machine.json; throws std::runtime_error("<file>: <fault>").
MachineConfig ParseMachineConfig(const std::string& text, const std::string& fileName);

}  // namespace txpsim
