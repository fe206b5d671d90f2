// The lines of the TXP_TRACE file, formatted by hand: a traced flash pass
// writes millions of them, and printf's format parsing would cost more than
// the simulated accesses themselves. Each function writes one whole line, its
// line end included, at out and returns its length; out must have room for
// TRACE_LINE_MAX characters.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr size_t TRACE_LINE_MAX =
    40;  // the longest line, "F dddd vvvv iiii -> c aa bb ff\n", is 31

// "00" to "FF", two characters a byte, so that a 16-bit value is two lookups.
inline constexpr std::array<char, 512> TRACE_HEX_PAIRS = [] {
  constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
  std::array<char, 512> pairs{};
  for (int byte = 0; byte < 256; ++byte) {
    pairs[2 * byte] = HEX_DIGITS[byte >> 4];
    pairs[2 * byte + 1] = HEX_DIGITS[byte & 0xF];
  }
  return pairs;
}();

inline char* TraceHex8(char* out, uint8_t value) {
  out[0] = TRACE_HEX_PAIRS[2 * value];
  out[1] = TRACE_HEX_PAIRS[2 * value + 1];
  return out + 2;
}

inline char* TraceHex16(char* out, uint16_t value) {
  TraceHex8(out, static_cast<uint8_t>(value >> 8));
  return TraceHex8(out + 2, static_cast<uint8_t>(value & 0xFF));
}

inline char* TraceDecimal(char* out, uint32_t value) {
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) {
    *out++ = digits[--count];
  }
  return out;
}

// "00" to "FF" again, each pair as the 16-bit word it makes in memory on a
// little-endian machine, so that a pair is one load.
inline constexpr std::array<uint16_t, 256> TRACE_HEX_PAIR_WORDS = [] {
  std::array<uint16_t, 256> words{};
  for (size_t byte = 0; byte < 256; ++byte) {
    words[byte] = static_cast<uint16_t>(static_cast<uint8_t>(TRACE_HEX_PAIRS[2 * byte]) |
                                        static_cast<uint8_t>(TRACE_HEX_PAIRS[2 * byte + 1]) << 8);
  }
  return words;
}();

// The four hex digits of a 16-bit value as they lie in memory, first digit
// at the lowest address (on a little-endian machine).
inline uint32_t TraceHexWord(uint16_t value) {
  return static_cast<uint32_t>(TRACE_HEX_PAIR_WORDS[value >> 8]) |
         static_cast<uint32_t>(TRACE_HEX_PAIR_WORDS[value & 0xFFu]) << 16;
}

// "W pppp vvvv" or "R pppp vvvv": the hot line, put together in two words and
// stored at once rather than character by character.
inline size_t FormatPortTrace(char* out, char kind, uint16_t port, uint16_t value) {
  constexpr size_t LENGTH = 12;
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t valueDigits = TraceHexWord(value);
    uint64_t head = static_cast<uint64_t>(static_cast<uint8_t>(kind)) | uint64_t{' '} << 8 |
                    static_cast<uint64_t>(TraceHexWord(port)) << 16 | uint64_t{' '} << 48 |
                    static_cast<uint64_t>(valueDigits & 0xFF) << 56;
    uint32_t tail = valueDigits >> 8 | uint32_t{'\n'} << 24;
    std::memcpy(out, &head, sizeof head);
    std::memcpy(out + sizeof head, &tail, sizeof tail);
  } else {
    out[0] = kind;
    out[1] = ' ';
    TraceHex16(out + 2, port);
    out[6] = ' ';
    TraceHex16(out + 7, value);
    out[11] = '\n';
  }
  return LENGTH;
}

// "D n", microseconds in decimal.
inline size_t FormatDelayTrace(char* out, uint32_t microseconds) {
  out[0] = 'D';
  out[1] = ' ';
  char* end = TraceDecimal(out + 2, microseconds);
  *end++ = '\n';
  return static_cast<size_t>(end - out);
}

// "F dddd vvvv iiii -> c aa bb ff".
inline size_t FormatFindTrace(char* out, uint16_t deviceId, uint16_t vendorId, uint16_t index,
                              bool carry, uint8_t returnCode, uint8_t busNumber,
                              uint8_t deviceFunction) {
  char* at = out;
  *at++ = 'F';
  *at++ = ' ';
  at = TraceHex16(at, deviceId);
  *at++ = ' ';
  at = TraceHex16(at, vendorId);
  *at++ = ' ';
  at = TraceHex16(at, index);
  for (char c : {' ', '-', '>', ' ', carry ? '1' : '0', ' '}) {
    *at++ = c;
  }
  at = TraceHex8(at, returnCode);
  *at++ = ' ';
  at = TraceHex8(at, busNumber);
  *at++ = ' ';
  at = TraceHex8(at, deviceFunction);
  *at++ = '\n';
  return static_cast<size_t>(at - out);
}

// "C bb ff oooo -> c aa wwww".
inline size_t FormatConfigTrace(char* out, uint8_t busNumber, uint8_t deviceFunction,
                                uint16_t offset, bool carry, uint8_t returnCode, uint16_t word) {
  char* at = out;
  *at++ = 'C';
  *at++ = ' ';
  at = TraceHex8(at, busNumber);
  *at++ = ' ';
  at = TraceHex8(at, deviceFunction);
  *at++ = ' ';
  at = TraceHex16(at, offset);
  for (char c : {' ', '-', '>', ' ', carry ? '1' : '0', ' '}) {
    *at++ = c;
  }
  at = TraceHex8(at, returnCode);
  *at++ = ' ';
  at = TraceHex16(at, word);
  *at++ = '\n';
  return static_cast<size_t>(at - out);
}
