// The NOVRAM protocol against the simulated 93C56: exact register traces for the
// command sequences, and words carried through the chip and back.
#include "novram/nvram_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "program_state.h"
#include "support/nvram_helpers.h"
#include "support/test_support.h"

namespace {

using txptest::NvramCells;
using txptest::NvramMachine;

// The platform calls (as trace lines) a driver at adapter 0x300 must make, built from the bus
// sequences of the 93C56 instructions rather than from the driver's constants.
class Expected {
 public:
  Expected& Write(uint16_t lines) {
    Line("W 030E", lines);
    text_ += "D " + std::to_string(NVRAM_DELAY_MICROSECONDS) + "\n";
    return *this;
  }
  Expected& Read(uint16_t value) { return Line("R 030E", value); }
  // Each command bit: data set up, clock high, clock low, with CS high throughout.
  Expected& Bits(std::string_view bits) {
    for (char c : bits) {
      if (' ' == c) {
        continue;
      }
      uint16_t data = '1' == c ? 0x0004 : 0x0000;
      Write(data | 0x0002).Write(data | 0x0003).Write(data | 0x0002);
    }
    return *this;
  }
  Expected& ReadData(uint16_t word) {
    for (int bit = 15; bit >= 0; --bit) {
      Write(0x0003);
      Read(((word >> bit) & 1) != 0 ? 0x000B : 0x0003);
      Write(0x0002);
    }
    return *this;
  }
  // Deselect, re-select, a delay and a read per poll, deselect.
  Expected& Wait(uint32_t busyReads, bool ready) {
    Write(0x0000);
    Line("W 030E", 0x0002);
    for (uint32_t poll = 0; poll < busyReads; ++poll) {
      text_ += "D " + std::to_string(NVRAM_DELAY_MICROSECONDS) + "\n";
      Read(0x0002);
    }
    if (ready) {
      text_ += "D " + std::to_string(NVRAM_DELAY_MICROSECONDS) + "\n";
      Read(0x000A);
    }
    return Write(0x0000);
  }
  const std::string& text() const { return text_; }

 private:
  Expected& Line(const char* prefix, uint16_t value) {
    char line[32];
    snprintf(line, sizeof line, "%s %04X\n", prefix, value);
    text_ += line;
    return *this;
  }
  std::string text_;
};

// EWEN and its deselect, ERASE and a wait, WRITE and a wait, EWDS and its deselect.
std::string WordWriteTrace(const std::string& address, const std::string& data, uint32_t busyReads,
                           bool ready) {
  return Expected()
      .Bits("1 00 11111111")
      .Write(0x0000)
      .Bits("1 11 " + address)
      .Wait(busyReads, ready)
      .Bits("1 01 " + address + " " + data)
      .Wait(busyReads, ready)
      .Bits("1 00 00000000")
      .Write(0x0000)
      .text();
}

uint16_t CellWord(const NvramCells& cells, int address) {
  return static_cast<uint16_t>(cells[2 * address] | (cells[2 * address + 1] << 8));
}

TEST(NvramProtocol, ReadWordSendsReadAndSamplesSixteenBits) {
  txptest::TempDir dir;
  NvramCells cells = txptest::ErasedNvram();
  cells[0xFE] = 0x01;
  cells[0xFF] = 0xA0;
  NvramMachine machine({cells});
  ASSERT_TRUE(machine.opened());
  EXPECT_EQ(0xA001, NvramReadWord(0x7F));
  std::string expected = Expected().Bits("1 10 01111111").ReadData(0xA001).Write(0x0000).text();
  EXPECT_EQ(expected, machine.recorder().Text());
}

TEST(NvramProtocol, WriteWordIsEwenEraseWriteEwdsWithReadyWaits) {
  txptest::TempDir dir;
  NvramMachine machine({txptest::ErasedNvram()}, R"({"nvram_busy_polls": 2})");
  ASSERT_TRUE(machine.opened());
  EXPECT_TRUE(NvramWriteWord(0x00, 0x8001));
  EXPECT_EQ(0x8001, CellWord(machine.Cells(), 0));
  std::string trace = machine.recorder().Text();
  EXPECT_EQ(WordWriteTrace("00000000", "1000000000000001", 2, true), trace);
  // The opening of every word write, as the register sees it.
  EXPECT_EQ(0u, trace.find("W 030E 0006\nD 2\nW 030E 0007\nD 2\nW 030E 0006\nD 2\n"
                           "W 030E 0002\nD 2\nW 030E 0003\nD 2\nW 030E 0002\nD 2\n"
                           "W 030E 0002\nD 2\nW 030E 0003\nD 2\nW 030E 0002\nD 2\n"));
}

TEST(NvramProtocol, ReadyWaitGivesUpAfterItsBoundAndStillDeselects) {
  txptest::TempDir dir;
  NvramMachine machine({txptest::ErasedNvram()}, R"({"nvram": "never-ready"})");
  ASSERT_TRUE(machine.opened());
  EXPECT_FALSE(NvramWriteWord(0x05, 0x1234));
  EXPECT_EQ(0xFFFF, CellWord(machine.Cells(), 5));
  // Compared whole but reported briefly: the record holds 2 x NVRAM_READY_POLLS polls.
  EXPECT_TRUE(WordWriteTrace("00000101", "0001001000110100", NVRAM_READY_POLLS, false) ==
              machine.recorder().Text());
}

TEST(NvramProtocol, ReadyWaitCoversAnyCycleShorterThanItsBound) {
  struct Case {
    uint32_t busyPolls;
    bool ready;
  };
  for (Case c : {Case{NVRAM_READY_POLLS - 1, true}, Case{NVRAM_READY_POLLS, false}}) {
    txptest::TempDir dir;
    NvramMachine machine({txptest::ErasedNvram()},
                         R"({"nvram_busy_polls": )" + std::to_string(c.busyPolls) + "}");
    ASSERT_TRUE(machine.opened());
    EXPECT_EQ(c.ready, NvramWriteWord(0x10, 0x0000)) << c.busyPolls << " busy polls";
  }
}

TEST(NvramProtocol, WordsRoundTripThroughTheChip) {
  txptest::TempDir dir;
  NvramMachine machine({txptest::ErasedNvram()});
  ASSERT_TRUE(machine.opened());
  const uint16_t words[] = {0x0000, 0xFFFF, 0x8001, 0x7FFE, 0xA55A, 0x1234};
  for (int address = 0; address < NVRAM_WORD_COUNT; ++address) {
    ASSERT_TRUE(NvramWriteWord(static_cast<uint8_t>(address), words[address % 6]));
  }
  NvramCells cells = machine.Cells();
  for (int address = 0; address < NVRAM_WORD_COUNT; ++address) {
    EXPECT_EQ(words[address % 6], NvramReadWord(static_cast<uint8_t>(address)));
    EXPECT_EQ(words[address % 6], CellWord(cells, address)) << "file word " << address;
  }
}

TEST(NvramProtocol, ReadGivesWhatADeadDataLineShows) {
  struct Case {
    const char* fault;
    uint16_t word;
  };
  for (Case c : {Case{"stuck-high", 0xFFFF}, Case{"stuck-low", 0x0000}}) {
    txptest::TempDir dir;
    NvramMachine machine({txptest::ValidNvram(12345)},
                         std::string(R"({"nvram": ")") + c.fault + "\"}");
    ASSERT_TRUE(machine.opened());
    EXPECT_EQ(c.word, NvramReadWord(0x0C)) << c.fault;
  }
}

}  // namespace
