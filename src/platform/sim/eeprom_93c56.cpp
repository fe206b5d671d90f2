// Placeholder until the EEPROM model lands.
#include "platform/sim/eeprom_93c56.h"

namespace txpsim {

Eeprom93C56::Eeprom93C56(std::span<uint8_t, 256> cells, EepromSettings settings)
    : cells_(cells), settings_(settings) {}

void Eeprom93C56::SetLines(bool, bool, bool) {}

bool Eeprom93C56::ReadDataOut() { return true; }

}  // namespace txpsim
