// What a new simulated adapter's chips hold when the default machine is made.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace txpsim {

// A valid NOVRAM image of the sample layout for a generation (1 or 2) with the
// given serial number value stamped in and the checksum set.
std::array<uint8_t, 256> FactoryNvramImage(int generation, uint32_t serialNumber);

// A 131,072-byte BIOS image carrying the version marker with the four-character
// version and a NOVRAM defaults block for the generation.
std::vector<uint8_t> BuildBiosImage(int generation, const std::string& version);

}  // namespace txpsim
