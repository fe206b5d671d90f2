// The 93C56 three-wire protocol, driven bit by bit through REG_NVRAM.
#pragma once

#include <cstdint>

// REG_NVRAM lines, named as the host sees them; the comments name the 93C56
// pin each one reaches.
constexpr uint16_t NVRAM_CLOCK = 0x0001;     // SK: the EEPROM latches DI on the rising edge
constexpr uint16_t NVRAM_SELECT = 0x0002;    // CS, active high
constexpr uint16_t NVRAM_DATA_OUT = 0x0004;  // DI: host to EEPROM
constexpr uint16_t NVRAM_DATA_IN = 0x0008;   // DO: EEPROM to host; after a cycle 1 ready, 0 busy

constexpr uint16_t NVRAM_WORD_COUNT = 128;

// Command words: start bit and opcode (0b1oo) above the 8 address bits, all
// shifted up to bit 26; WRITE adds its data word in the low 16 bits.
constexpr uint32_t NVRAM_READ = 0x0600;
constexpr uint32_t NVRAM_WRITE = 0x0500;
constexpr uint32_t NVRAM_ERASE = 0x0700;
constexpr uint32_t NVRAM_EWEN = 0x04FF;  // opcode 00, A7-A6 = 11: erase/write enable
constexpr uint32_t NVRAM_EWDS = 0x0400;  // opcode 00, A7-A6 = 00: erase/write disable
constexpr int NVRAM_COMMAND_SHIFT = 16;
constexpr int NVRAM_COMMAND_FIRST_BIT = 26;
constexpr uint8_t NVRAM_COMMAND_BITS = 11;        // start, 2 opcode, 8 address
constexpr uint8_t NVRAM_WRITE_COMMAND_BITS = 27;  // and 16 data bits
constexpr int NVRAM_WORD_BITS = 16;

// A 93C56 needs SK high and low for at least 250 ns each and runs at 1 MHz at
// most; 2 us after every line change keeps a full clock at 4 us or more.
constexpr uint32_t NVRAM_DELAY_MICROSECONDS = 2;
// A self-timed erase or write lasts at most 10 ms; each poll takes at least one
// delay, so this many polls wait five times that before giving up.
constexpr uint32_t NVRAM_LONGEST_CYCLE_MICROSECONDS = 10000;
constexpr uint32_t NVRAM_READY_MARGIN = 5;
constexpr uint32_t NVRAM_READY_POLLS =
    NVRAM_LONGEST_CYCLE_MICROSECONDS / NVRAM_DELAY_MICROSECONDS * NVRAM_READY_MARGIN;

// Line level. All act on the port in AdapterAddress (IoBase + REG_NVRAM).
void NvramDelay();
void NvramDeselect();
void NvramClockBit(int bit);
// Framing: count bits of command, from bit 26 downward.
void NvramShiftOut(uint8_t count, uint32_t command);
// Operations. The write and the wait return false when the EEPROM never
// showed ready within NVRAM_READY_POLLS.
uint16_t NvramReadWord(uint8_t address);
bool NvramWriteWord(uint8_t address, uint16_t value);
bool NvramWaitReady();
