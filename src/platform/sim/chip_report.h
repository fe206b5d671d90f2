// How txpsim show describes what a chip file holds.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace txpsim {

// For example "valid, serial a12345", "checksum error", "invalid data".
std::string DescribeNvram(std::span<const uint8_t, 256> cells);
// For example "version 1.00" or "no version marker".
std::string DescribeFlash(std::span<const uint8_t> cells);

}  // namespace txpsim
