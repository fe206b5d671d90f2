// One adapter found on the PCI bus, as discovery records it.
#pragma once

#include <cstdint>

constexpr uint16_t MAX_ADAPTERS = 8;
constexpr uint16_t GENERATION_1 = 0x0000;
constexpr uint16_t GENERATION_2 = 0x1000;  // equal to FLAG_GEN2 on purpose

struct AdapterRecord {
  uint8_t busNumber;
  uint8_t deviceFunction;
  uint16_t ioBase;      // BAR0 low word with bits 0-7 cleared
  uint16_t generation;  // GENERATION_1 or GENERATION_2
};
