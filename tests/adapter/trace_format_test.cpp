// The trace lines, byte for byte: one of each kind, and the digits at their
// edges checked against the printf formats that define them.
#include "adapter/trace_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Gives the formatter a buffer of '#' and returns the characters its result counts, so both tests
// compare the text and the returned length together. The byte after the line must still be '#',
// which means a formatter ends at its newline and adds no terminating zero.
template <typename Format>
std::string Line(Format format) {
  // The eight spare bytes keep out[length] inside the array even when the length is a little over
  // the limit: a failed EXPECT does not stop the function.
  char out[TRACE_LINE_MAX + 8];
  std::memset(out, '#', sizeof out);
  size_t length = format(out);
  EXPECT_GT(TRACE_LINE_MAX, length);
  EXPECT_EQ('#', out[length]) << "wrote past its length";
  return std::string(out, length);
}

TEST(TraceFormat, OneLineOfEachKind) {
  EXPECT_EQ("W 0302 00AA\n",
            Line([](char* out) { return FormatPortTrace(out, 'W', 0x0302, 0xAA); }));
  EXPECT_EQ("R 030E 000B\n",
            Line([](char* out) { return FormatPortTrace(out, 'R', 0x030E, 0x0B); }));
  EXPECT_EQ("D 2\n", Line([](char* out) { return FormatDelayTrace(out, 2); }));
  // The bool stands as 1 or 0 right after the arrow; what follows it is hex, so 0x86 gives 86 and
  // each 0 gives 00.
  EXPECT_EQ("F 4500 1F3A 0001 -> 1 86 00 00\n", Line([](char* out) {
              return FormatFindTrace(out, 0x4500, 0x1F3A, 1, true, 0x86, 0, 0);
            }));
  EXPECT_EQ("C 01 19 002E -> 0 00 0001\n", Line([](char* out) {
              return FormatConfigTrace(out, 0x01, 0x19, 0x002E, false, 0, 0x0001);
            }));
}

TEST(TraceFormat, DigitsMatchThePrintfFormatsAtTheirEdges) {
  // Digits on both sides of the step from 9 to A, in different positions, together with the
  // smallest and largest values.
  const uint16_t words[] = {0x0000, 0x0009, 0x000A, 0x00F0, 0x09AF, 0xA0F9, 0x7FFF, 0xFFFF};
  const uint8_t bytes[] = {0x00, 0x09, 0x0A, 0x9F, 0xA0, 0xFF};
  char expected[64];
  for (uint16_t word : words) {
    // ~ works on an int, so the cast back to 16 bits is needed: ~0x0009 must print as FFF6, not
    // FFFFFFF6.
    snprintf(expected, sizeof expected, "R %04X %04X\n", word, static_cast<uint16_t>(~word));
    EXPECT_EQ(expected, Line([&](char* out) {
                return FormatPortTrace(out, 'R', word, static_cast<uint16_t>(~word));
              }));
    for (uint8_t byte : bytes) {
      // The low bit of the byte picks the flag, so both values occur: 0x9F expects 1 and 0xA0
      // expects 0.
      snprintf(expected, sizeof expected, "F %04X %04X %04X -> %d %02X %02X %02X\n", word, word,
               word, byte & 1, byte, byte, byte);
      EXPECT_EQ(expected, Line([&](char* out) {
                  return FormatFindTrace(out, word, word, word, (byte & 1) != 0, byte, byte, byte);
                }));
      snprintf(expected, sizeof expected, "C %02X %02X %04X -> %d %02X %04X\n", byte, byte, word,
               byte & 1, byte, word);
      EXPECT_EQ(expected, Line([&](char* out) {
                  return FormatConfigTrace(out, byte, byte, word, (byte & 1) != 0, byte, word);
                }));
    }
  }
  // 9 and 10 are the step to a second digit; 4294967295 is the largest 32-bit value and would come
  // out negative if it were handled as signed.
  for (uint32_t microseconds : {0u, 9u, 10u, 250u, 1000000u, 4294967295u}) {
    snprintf(expected, sizeof expected, "D %u\n", microseconds);
    EXPECT_EQ(expected, Line([&](char* out) { return FormatDelayTrace(out, microseconds); }));
  }
}

}  // namespace
