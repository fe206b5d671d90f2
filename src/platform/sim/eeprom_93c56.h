// A 93C56 serial EEPROM in 16-bit organisation, driven only at its pins.
#pragma once

#include <cstdint>
#include <span>

namespace txpsim {

enum class EepromFault { kNone, kStuckHigh, kStuckLow, kNeverReady, kIgnoreWrites };

struct EepromSettings {
  EepromFault fault = EepromFault::kNone;
  uint32_t busyPolls = 3;  // status reads that show busy after each erase or write
};

class Eeprom93C56 {
 public:
  // cells: 256 bytes, word i at bytes 2i (low) and 2i+1 (high); the chip changes
  // them in place, so a file mapped there holds every change at once.
  Eeprom93C56(std::span<uint8_t, 256> cells, EepromSettings settings);

  void SetLines(bool chipSelect, bool clock, bool dataIn);
  // The DO line as the host samples it now; a status read while busy counts
  // toward the end of the self-timed cycle.
  bool ReadDataOut();

 private:
  std::span<uint8_t, 256> cells_;
  EepromSettings settings_;
};

}  // namespace txpsim
