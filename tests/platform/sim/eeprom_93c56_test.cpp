// The 93C56 model on its own, driven at its pins by datasheet sequences, so that
// it checks the NOVRAM driver rather than echoing it.
#include "platform/sim/eeprom_93c56.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/monotonic_clock.h"
#include "platform/sim/sim_clock.h"

namespace {

using txpsim::Eeprom93C56;
using txpsim::EepromFault;
using txpsim::EepromSettings;

// A host holding the three lines, with helpers named for the datasheet's instructions.
class Host {
 public:
  explicit Host(EepromSettings settings = {}) : chip_(cells_, settings) { cells_.fill(0xFF); }

  std::array<uint8_t, 256>& cells() { return cells_; }
  uint16_t Cell(int address) const {
    return static_cast<uint16_t>(cells_[2 * address] | (cells_[2 * address + 1] << 8));
  }
  void SetCell(int address, uint16_t value) {
    cells_[2 * address] = static_cast<uint8_t>(value);
    cells_[2 * address + 1] = static_cast<uint8_t>(value >> 8);
  }

  void Select() { Drive(true, false, false); }
  void Deselect() { Drive(false, false, false); }
  // One bit: DI set up with SK low, SK high (the chip latches), SK low again.
  // With sample, DO is read while SK is high and returned; a read of DO is what
  // a status poll is, so it is made only when asked for.
  bool Clock(bool bit, bool sample = false) {
    Drive(true, false, bit);
    Drive(true, true, bit);
    bool sampled = sample && chip_.ReadDataOut();
    Drive(true, false, bit);
    return sampled;
  }
  // Clocks the '0'/'1' characters of bits, skipping spaces.
  void Send(std::string_view bits) {
    for (char c : bits) {
      if (' ' != c) {
        Clock('1' == c);
      }
    }
  }
  void Command(std::string_view bits) {
    Select();
    Send(bits);
    Deselect();
  }
  static std::string Bits(uint32_t value, int count) {
    std::string text;
    for (int bit = count - 1; bit >= 0; --bit) {
      text += ((value >> bit) & 1) != 0 ? '1' : '0';
    }
    return text;
  }

  void Ewen() { Command("1 00 11000000"); }
  void Ewds() { Command("1 00 00000000"); }
  void Erase(int address) { Command("1 11 " + Bits(address, 8)); }
  void Write(int address, uint16_t value) {
    Command("1 01 " + Bits(address, 8) + " " + Bits(value, 16));
  }
  uint16_t Read(int address) {
    Select();
    Send("1 10 " + Bits(address, 8));
    uint16_t word = ReadBits();
    Deselect();
    return word;
  }
  uint16_t ReadBits() {
    uint16_t word = 0;
    for (int bit = 0; bit < 16; ++bit) {
      word = static_cast<uint16_t>((word << 1) | (Clock(false, true) ? 1 : 0));
    }
    return word;
  }
  // Re-selects and counts the status reads that show busy, up to limit.
  int BusyReads(int limit = 100) {
    Select();
    int busy = 0;
    while (busy < limit && !chip_.ReadDataOut()) {
      ++busy;
    }
    Deselect();
    return busy;
  }
  bool DataOut() { return chip_.ReadDataOut(); }
  Eeprom93C56& chip() { return chip_; }

 private:
  void Drive(bool cs, bool sk, bool di) { chip_.SetLines(cs, sk, di); }

  std::array<uint8_t, 256> cells_;
  Eeprom93C56 chip_;
};

TEST(Eeprom93C56, ReadShiftsTheWordOutMostSignificantBitFirstAfterADummyZero) {
  Host host;
  host.SetCell(0x7F, 0x8001);
  host.SetCell(0x00, 0xA55A);
  host.Select();
  // Leading zeros before the start bit are not part of the instruction.
  host.Send("0 0 1 10 0111111");
  EXPECT_TRUE(host.DataOut()) << "DO is not driven before the last address bit";
  EXPECT_FALSE(host.Clock(true, true)) << "dummy 0 after A0";
  EXPECT_EQ(0x8001, host.ReadBits());
  EXPECT_EQ(0xA55A, host.ReadBits()) << "sequential read wraps to word 0";
  host.Deselect();
  EXPECT_EQ(0xA55A, host.Read(0x80)) << "A7 is not decoded";
}

TEST(Eeprom93C56, EraseAndWriteNeedTheWriteEnableLatch) {
  Host host;
  host.SetCell(5, 0x1234);
  host.Write(5, 0x0000);
  host.Erase(5);
  EXPECT_EQ(0x1234, host.Cell(5)) << "no EWEN since power-on";
  EXPECT_EQ(0, host.BusyReads()) << "nothing was started";

  host.Ewen();
  host.Erase(5);
  EXPECT_EQ(3, host.BusyReads());
  EXPECT_EQ(0xFFFF, host.Cell(5));
  host.Write(5, 0x8001);
  EXPECT_EQ(3, host.BusyReads());
  EXPECT_EQ(0x8001, host.Cell(5));
  // WRITE sets the word to exactly the data, not only clearing bits.
  host.Write(5, 0x7FFE);
  EXPECT_EQ(3, host.BusyReads());
  EXPECT_EQ(0x7FFE, host.Cell(5));
  EXPECT_EQ(0xFE, host.cells()[10]);
  EXPECT_EQ(0x7F, host.cells()[11]);

  host.Ewds();
  host.Write(5, 0x0000);
  EXPECT_EQ(0, host.BusyReads());
  EXPECT_EQ(0x7FFE, host.Cell(5));
}

TEST(Eeprom93C56, CycleStartsWhenChipSelectFallsAndEndsAfterTheBusyReads) {
  Host host({EepromFault::NONE, 5});
  host.Ewen();
  host.Select();
  host.Send("1 01 00000010 0000000000000000");
  EXPECT_TRUE(host.DataOut()) << "no busy status before CS falls";
  EXPECT_EQ(0xFFFF, host.Cell(2));
  host.Deselect();
  EXPECT_TRUE(host.DataOut()) << "DO floats high while deselected";
  host.Select();
  for (int read = 0; read < 4; ++read) {
    EXPECT_FALSE(host.DataOut());
  }
  EXPECT_EQ(0xFFFF, host.Cell(2)) << "cells change when the cycle completes";
  EXPECT_FALSE(host.DataOut());
  EXPECT_EQ(0x0000, host.Cell(2));
  EXPECT_TRUE(host.DataOut()) << "ready";
  // After ready, a start bit in the same selection begins a new instruction.
  host.Send("1 10 00000010");
  EXPECT_EQ(0x0000, host.ReadBits());
  host.Deselect();
}

TEST(Eeprom93C56, InstructionsArrivingWhileBusyAreIgnored) {
  Host host;
  host.SetCell(1, 0x1111);
  host.Ewen();
  host.Erase(1);
  host.Write(1, 0x2222);  // arrives during the erase cycle
  host.Ewds();            // ignored too: writes stay enabled
  host.Select();
  EXPECT_EQ(0x1FFF, host.ReadBits()) << "three busy reads, then ready; no data";
  host.Deselect();
  EXPECT_EQ(0xFFFF, host.Cell(1));
  EXPECT_EQ(0, host.BusyReads());
  host.Write(1, 0x3333);
  EXPECT_EQ(3, host.BusyReads());
  EXPECT_EQ(0x3333, host.Cell(1));
}

TEST(Eeprom93C56, InstructionCutShortByChipSelectDoesNothing) {
  Host host;
  host.SetCell(3, 0xABCD);
  host.Ewen();
  host.Command("1 01 00000011 00000000");  // 8 of the 16 data bits
  host.Command("1 11 0000");               // 4 of the 8 address bits
  EXPECT_EQ(0, host.BusyReads());
  EXPECT_EQ(0xABCD, host.Cell(3));
  // Extra clocks after a complete WRITE change nothing.
  host.Command("1 01 00000011 0000000000000001 1111");
  EXPECT_EQ(3, host.BusyReads());
  EXPECT_EQ(0x0001, host.Cell(3));
}

TEST(Eeprom93C56, EraseAllAndWriteAllReachEveryWord) {
  Host host({EepromFault::NONE, 0});
  host.Ewen();
  host.Command("1 00 01000000 0101010110101010");
  EXPECT_EQ(0x55AA, host.Cell(0));
  EXPECT_EQ(0x55AA, host.Cell(127));
  host.Command("1 00 10000000");
  EXPECT_EQ(0xFFFF, host.Cell(0));
  EXPECT_EQ(0xFFFF, host.Cell(127));
}

TEST(Eeprom93C56, ZeroBusyPollsEndsTheCycleAtOnce) {
  Host host({EepromFault::NONE, 0});
  host.Ewen();
  host.Write(9, 0x0909);
  EXPECT_EQ(0x0909, host.Cell(9));
  EXPECT_EQ(0, host.BusyReads());
}

TEST(Eeprom93C56, StuckDataOutHidesTheChipButNotItsWork) {
  Host high({EepromFault::STUCK_HIGH, 3});
  high.SetCell(0, 0x0000);
  EXPECT_EQ(0xFFFF, high.Read(0));
  high.Ewen();
  high.Write(0, 0x1234);
  for (int poll = 0; poll < 3; ++poll) {
    EXPECT_EQ(0x0000, high.Cell(0)) << "the cycle still runs behind the stuck line";
    EXPECT_EQ(0, high.BusyReads());
  }
  EXPECT_EQ(0x1234, high.Cell(0));

  Host low({EepromFault::STUCK_LOW, 3});
  EXPECT_EQ(0x0000, low.Read(0));
  EXPECT_TRUE(!low.DataOut()) << "even deselected";
  low.Ewen();
  low.Write(0, 0x1234);
  EXPECT_EQ(10, low.BusyReads(10));
  EXPECT_EQ(0x1234, low.Cell(0));
}

TEST(Eeprom93C56, NeverReadyStaysBusyAndChangesNothing) {
  Host host({EepromFault::NEVER_READY, 3});
  host.SetCell(4, 0x4444);
  host.Ewen();
  host.Erase(4);
  EXPECT_EQ(1000, host.BusyReads(1000));
  EXPECT_EQ(0x0000, host.Read(4)) << "READ is ignored while busy";
  EXPECT_EQ(0x4444, host.Cell(4));
}

TEST(Eeprom93C56, IgnoreWritesEndsAtOnceAndChangesNothing) {
  Host host({EepromFault::IGNORE_WRITES, 3});
  host.SetCell(4, 0x4444);
  host.Ewen();
  host.Erase(4);
  EXPECT_EQ(0, host.BusyReads());
  host.Write(4, 0x0000);
  EXPECT_EQ(0, host.BusyReads());
  EXPECT_EQ(0x4444, host.Cell(4));
  EXPECT_EQ(0x4444, host.Read(4));
}

// DO stays low for the whole cycle on a timed chip, however often it is
// polled, and the chip takes no instruction meanwhile; the word changes when
// the time has passed, not a nanosecond before.
TEST(Eeprom93C56, TimedCycleShowsBusyForItsTime) {
  constexpr int64_t CYCLE = 5 * NANOSECONDS_PER_MILLISECOND;
  txpsim::VirtualClock clock;
  EepromSettings settings;
  settings.timed = true;
  settings.cycleNanoseconds = CYCLE;
  settings.clock = &clock;
  Host host(settings);
  host.Ewen();
  const int64_t started = clock.Now();
  host.Write(5, 0x1234);
  EXPECT_EQ(100000, host.BusyReads(100000));
  host.Write(6, 0x5678);  // ignored: the chip is busy
  clock.Step(CYCLE - 1);
  EXPECT_EQ(100, host.BusyReads(100));
  EXPECT_EQ(0xFFFF, host.Cell(5));
  clock.Step(started + CYCLE - clock.Now());
  EXPECT_EQ(0, host.BusyReads());
  EXPECT_EQ(0x1234, host.Cell(5));
  EXPECT_EQ(0xFFFF, host.Cell(6));
}

// Without a machine's clock a timed chip keeps wall time: a cycle of an hour
// is busy at once, one of a microsecond is over a millisecond later.
TEST(Eeprom93C56, TimedChipWithoutAClockKeepsWallTime) {
  for (int64_t cycle : {NANOSECONDS_PER_MICROSECOND, 3600 * NANOSECONDS_PER_SECOND}) {
    EepromSettings settings;
    settings.timed = true;
    settings.cycleNanoseconds = cycle;
    Host host(settings);
    host.Ewen();
    host.Write(5, 0x1234);
    SleepUntilMonotonic(MonotonicNanoseconds() + NANOSECONDS_PER_MILLISECOND);
    bool shortCycle = NANOSECONDS_PER_MICROSECOND == cycle;
    EXPECT_EQ(shortCycle ? 0 : 100, host.BusyReads(100)) << cycle;
    EXPECT_EQ(shortCycle ? 0x1234 : 0xFFFF, host.Cell(5)) << cycle;
  }
}

}  // namespace
