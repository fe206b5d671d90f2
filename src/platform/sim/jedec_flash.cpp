// Placeholder until the flash model lands.
#include "platform/sim/jedec_flash.h"

#include <utility>

namespace txpsim {

JedecFlash::JedecFlash(std::span<uint8_t, FLASH_SIZE> cells, FlashSettings settings)
    : cells_(cells), settings_(std::move(settings)) {}

void JedecFlash::BusWrite(uint32_t, uint8_t) {}

uint8_t JedecFlash::BusRead(uint32_t address) { return cells_[address & (FLASH_SIZE - 1)]; }

}  // namespace txpsim
