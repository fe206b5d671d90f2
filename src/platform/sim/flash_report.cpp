// What txpsim show says of a flash file: the BIOS version the utility would
// show for it. Worked out here from the bytes alone, with the utility's own
// rule for the scan (forward only: after a mismatch it goes on behind the byte
// that failed), so that the report names the version an operator would see.
#include <cstdio>

#include "platform/sim/chip_report.h"

namespace txpsim {
namespace {

constexpr char VERSION_MARKER[] = "$$NXVER";
constexpr size_t MARKER_LENGTH = sizeof VERSION_MARKER - 1;
constexpr size_t VERSION_OFFSET = 10;  // from the marker's first byte: three bytes are skipped
constexpr size_t VERSION_LENGTH = 4;
constexpr uint8_t ERASED_BYTE = 0xFF;
constexpr uint8_t FIRST_PRINTABLE = 0x20;
constexpr uint8_t LAST_PRINTABLE = 0x7E;
constexpr size_t NO_MARKER = static_cast<size_t>(-1);

size_t FindMarker(std::span<const uint8_t> cells) {
  for (size_t a = 0; a < cells.size(); ++a) {
    if (static_cast<uint8_t>(VERSION_MARKER[0]) != cells[a]) {
      continue;
    }
    size_t start = a;
    size_t matched = 1;
    while (matched < MARKER_LENGTH && a + 1 < cells.size() &&
           static_cast<uint8_t>(VERSION_MARKER[matched]) == cells[a + 1]) {
      ++a;
      ++matched;
    }
    if (MARKER_LENGTH == matched) {
      return start;
    }
    ++a;  // the byte that differed is not looked at again
  }
  return NO_MARKER;
}

bool AllErased(std::span<const uint8_t> cells) {
  for (uint8_t cell : cells) {
    if (ERASED_BYTE != cell) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string DescribeFlash(std::span<const uint8_t> cells) {
  if (AllErased(cells)) {
    return "erased";
  }
  size_t marker = FindMarker(cells);
  if (NO_MARKER == marker || marker + VERSION_OFFSET + VERSION_LENGTH > cells.size()) {
    return "no version marker";
  }
  std::string text = "version ";
  for (size_t i = 0; i < VERSION_LENGTH; ++i) {
    uint8_t c = cells[marker + VERSION_OFFSET + i];
    if (FIRST_PRINTABLE <= c && LAST_PRINTABLE >= c) {
      text += static_cast<char>(c);
    } else {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  return text;
}

}  // namespace txpsim
