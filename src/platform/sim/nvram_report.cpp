// What txpsim show says of a NOVRAM file: whether the utility would take the
// image as valid, and the serial number it would show. Worked out here from the
// bytes alone, so the report stays an independent look at what was written.
#include <cstdio>

#include "platform/sim/chip_report.h"

namespace txpsim {
namespace {

constexpr size_t SECOND_CHIP_OFFSET = 0x13;
constexpr size_t SERIAL_HIGH_OFFSET = 0x17;
constexpr size_t SERIAL_LOW_OFFSET = 0x18;  // two bytes, low first
constexpr uint32_t SERIAL_LETTER_STEP = 100000;
constexpr uint8_t SERIAL_LETTER_BASE = 0x61;  // 'a'
constexpr uint8_t SECOND_CHIP_MARK = 1;
constexpr uint8_t ERASED_BYTE = 0xFF;
constexpr uint8_t FIRST_PRINTABLE = 0x20;
constexpr uint8_t LAST_PRINTABLE = 0x7E;

bool AllBytesAre(std::span<const uint8_t, 256> cells, uint8_t value) {
  for (uint8_t cell : cells) {
    if (cell != value) {
      return false;
    }
  }
  return true;
}

// "%c%05ld" as the utility shows it; a letter code outside the printable range
// (an erased NOVRAM gives 0x08) is written as \xNN so the report stays one line.
std::string WrittenSerial(std::span<const uint8_t, 256> cells) {
  uint32_t value = (static_cast<uint32_t>(cells[SERIAL_HIGH_OFFSET]) << 16) |
                   (static_cast<uint32_t>(cells[SERIAL_LOW_OFFSET + 1]) << 8) |
                   cells[SERIAL_LOW_OFFSET];
  uint32_t index = value / SERIAL_LETTER_STEP;
  auto letter = static_cast<uint8_t>(SERIAL_LETTER_BASE + index);
  char text[16];
  if (FIRST_PRINTABLE <= letter && LAST_PRINTABLE >= letter) {
    snprintf(text, sizeof text, "%c%05u", letter, value - index * SERIAL_LETTER_STEP);
  } else {
    snprintf(text, sizeof text, "\\x%02X%05u", letter, value - index * SERIAL_LETTER_STEP);
  }
  return text;
}

}  // namespace

std::string DescribeNvram(std::span<const uint8_t, 256> cells) {
  uint8_t sum = 0;
  for (uint8_t cell : cells) {
    sum = static_cast<uint8_t>(sum + cell);
  }
  if (sum != 0) {
    return "checksum error";
  }
  if (AllBytesAre(cells, 0)) {
    return "invalid data";
  }
  if (AllBytesAre(cells, ERASED_BYTE)) {
    return "erased (passes the check), serial " + WrittenSerial(cells);
  }
  std::string text = "valid, serial " + WrittenSerial(cells);
  uint8_t mark = cells[SECOND_CHIP_OFFSET];
  if (SECOND_CHIP_MARK == mark) {
    text += ", second chip";
  } else if (mark != 0) {
    char other[40];
    snprintf(other, sizeof other, ", second-chip byte %02X", mark);
    text += other;
  }
  return text;
}

}  // namespace txpsim
