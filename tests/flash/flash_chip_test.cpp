// The flash primitives on the simulated machine: what reaches the ports, what
// the chip answers, and the poll's limits.
#include "flash/flash_chip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "program_state.h"
#include "support/flash_helpers.h"

namespace {

using txptest::FlashAdapter;
using txptest::FlashCycles;
using txptest::FlashImage;
using txptest::FlashMachine;
using txptest::TempDir;

// Drives the flash primitives against a simulated adapter and compares what was recorded with the
// expected bus traffic. A temporary directory is made first, then the machine, then the primitive
// runs, and the machine is closed before its recording is read. Lines() gives raw port accesses,
// while FlashCycles() gives chip cycles with full addresses, so a test can check either the latch
// writes or the command sequence. The poll tests judge a result by its status and by counting
// cycles. The geometry tests need no machine and work on the shared FlashSectors state.
std::vector<std::string> Tail(const std::vector<std::string>& lines, size_t count) {
  // The clamp keeps the start iterator inside the vector: asking for 2 lines of a 1-line list
  // gives that one line.
  return std::vector<std::string>(lines.end() - static_cast<long>(std::min(count, lines.size())),
                                  lines.end());
}

TEST(FlashChip, ReadByteIsControlAddressDataAndUsesOnlyTheLow16Bits) {
  TempDir dir;
  FlashImage image = txptest::PatternImage(1);
  image[0x00000] = 0x12;
  image[0x10000] = 0x34;
  FlashMachine machine({{1, 0x20, image}});
  ASSERT_TRUE(machine.opened());
  EXPECT_EQ(0x12, FlashReadByte(0x10000));  // bank bit clear: chip address 0x00000
  // The bank is chosen by its own port write, not by the address passed to FlashReadByte. Without
  // this call the second read of 0x10000 would return 0x12 again.
  FlashSelectBank(FLASH_BANK_UPPER);
  EXPECT_EQ(0x34, FlashReadByte(0x10000));
  machine.Close();
  // Both reads latch 0000, since 0x10000 loses its bit 16. The single write to 030E between them
  // is what changes the byte read from 12 to 34.
  EXPECT_EQ((std::vector<std::string>{"W 0306 0002", "W 0300 0000", "R 0302 0012", "W 030E 0002",
                                      "W 0306 0002", "W 0300 0000", "R 0302 0034"}),
            machine.recorder().Lines());
}

TEST(FlashChip, DeviceCodeIsReadInAutoselectWhichStaysOn) {
  TempDir dir;
  FlashMachine machine({{1, 0x6D}});
  ASSERT_TRUE(machine.opened());
  EXPECT_EQ(0x6D, FlashReadDeviceCode());
  // With autoselect still on, an ordinary read of address 1 gives the device code again instead of
  // stored data.
  EXPECT_EQ(0x6D, FlashReadByte(0x0001));  // no reset command was sent
  machine.Close();
  EXPECT_EQ((std::vector<std::string>{"W 05555 AA", "W 02AAA 55", "W 05555 90", "R 00001 6D",
                                      "R 00001 6D"}),
            FlashCycles(machine.recorder().calls(), 0x300));
}

TEST(FlashChip, EraseOfTheUpperSectorWritesItsAddressAsZeroInTheUpperBank) {
  TempDir dir;
  FlashMachine machine({{1, 0x20, txptest::PatternImage(2), R"({"flash_erase_busy_reads": 0})"}});
  ASSERT_TRUE(machine.opened());
  SectorAddressMask = 0x1C000;
  FlashSelectBank(FLASH_BANK_UPPER);
  EXPECT_EQ(FLASH_OK, FlashEraseSector(0x10000));
  machine.Close();
  std::vector<std::string> trace = machine.recorder().Lines();
  EXPECT_EQ((std::vector<std::string>{"W 15555 AA", "W 12AAA 55", "W 15555 80", "W 15555 AA",
                                      "W 12AAA 55", "W 10000 30", "R 10000 FF"}),
            FlashCycles(machine.recorder().calls(), 0x300));
  // The confirm cycle: the latch gets 0x0000, the bank bit gives A16.
  auto confirm = std::find(trace.begin(), trace.end(), "W 0302 0030");
  ASSERT_NE(trace.end(), confirm);
  ASSERT_LE(2, confirm - trace.begin());
  EXPECT_EQ((std::vector<std::string>{"W 0306 0002", "W 0300 0000", "W 0302 0030"}),
            std::vector<std::string>(confirm - 2, confirm + 1));
  FlashImage flash = machine.Flash();
  EXPECT_EQ(FlashImage(0x4000, 0xFF), FlashImage(flash.begin() + 0x10000, flash.begin() + 0x14000));
  EXPECT_EQ(txptest::PatternImage(2)[0x14000], flash[0x14000]);
}

TEST(FlashChip, EraseMasksTheAddressButPollsAtItUnmasked) {
  TempDir dir;
  FlashMachine machine({{1, 0x6D, {}, R"({"flash_erase_busy_reads": 0})"}});
  ASSERT_TRUE(machine.opened());
  SectorAddressMask = 0x1F000;
  EXPECT_EQ(FLASH_OK, FlashEraseSector(0x03ABC));
  machine.Close();
  EXPECT_EQ((std::vector<std::string>{"W 03000 30", "R 03ABC FF"}),
            Tail(FlashCycles(machine.recorder().calls(), 0x300), 2));
}

TEST(FlashChip, ProgramByteIsThreeCommandCyclesThenTheData) {
  TempDir dir;
  FlashMachine machine({{1, 0x20}});
  ASSERT_TRUE(machine.opened());
  EXPECT_EQ(FLASH_OK, FlashProgramByte(0x0ABCD, 0x5A));
  machine.Close();
  // While the chip is busy, bit 7 reads as the inverse of the data. 0x5A has bit 7 clear, so the
  // first poll read shows 80 and the second shows the finished byte.
  EXPECT_EQ((std::vector<std::string>{"W 05555 AA", "W 02AAA 55", "W 05555 A0", "W 0ABCD 5A",
                                      "R 0ABCD 80", "R 0ABCD 5A"}),
            FlashCycles(machine.recorder().calls(), 0x300));
  EXPECT_EQ(0x5A, machine.Flash()[0x0ABCD]);
}

// Poll results checked through the status each case gives, and the reads it took.
TEST(FlashPoll, ResultsAndReadCounts) {
  struct Case {
    const char* faults;
    int expected;
    size_t reads;
  };
  const std::vector<std::pair<const char*, Case>> cases = {
      {"first read already right", {R"({"flash_busy_reads": 0})", FLASH_OK, 1}},
      {"usual busy read", {R"({})", FLASH_OK, 2}},
      {"one grace read after DQ5", {R"({"flash_dq5_glitch": ["0x100"]})", FLASH_OK, 2}},
      {"second DQ5 read fails", {R"({"flash_program_fail": ["0x100"]})", FLASH_POLL_FAILED, 2}},
  };
  for (const auto& [name, poll] : cases) {
    TempDir dir;
    FlashMachine machine({{1, 0x20, {}, poll.faults}});
    ASSERT_TRUE(machine.opened()) << name;
    EXPECT_EQ(poll.expected, FlashProgramByte(0x00100, 0x00)) << name;
    machine.Close();
    std::vector<std::string> cycles = FlashCycles(machine.recorder().calls(), 0x300);
    ASSERT_GE(cycles.size(), 4u) << name;
    // Four cycles are the command itself, three setup writes and the data, so the rest are poll
    // reads. A usual run has 6 cycles and thus 2 reads. The check above keeps the unsigned
    // subtraction from wrapping.
    EXPECT_EQ(poll.reads, cycles.size() - 4) << name;
  }
}

// The limit is a count of reads: a chip that ends on read 1,600,000 is in time,
// one that would end on the next read is not.
TEST(FlashPoll, GivesUpAfter1600000Reads) {
  // 1,599,999 busy reads leave read 1,600,000 to show the finished byte. One more busy read uses
  // up the limit, and a chip that is never ready must end the same way instead of looping.
  const std::vector<std::pair<const char*, int>> cases = {
      {R"({"flash_busy_reads": 1599999})", FLASH_OK},
      {R"({"flash_busy_reads": 1600000})", FLASH_POLL_FAILED},
      {R"({"flash_never_ready": true})", FLASH_POLL_FAILED},
  };
  for (const auto& [faults, expected] : cases) {
    TempDir dir;
    FlashMachine machine({{1, 0x20, {}, faults}});
    ASSERT_TRUE(machine.opened());
    EXPECT_EQ(expected, FlashProgramByte(0x00100, 0x00)) << faults;
  }
}

// Each sector's start and the mask its erase is given, in address order.
std::vector<std::pair<uint32_t, uint32_t>> ErasesOf(uint8_t deviceCode) {
  std::vector<std::pair<uint32_t, uint32_t>> erases;
  FlashGeometry chip = FlashGeometryOf(deviceCode);
  for (uint8_t i = 0; i < chip.count; ++i) {
    erases.emplace_back(chip.sectors[i].start, SectorAddressMaskOf(chip.sectors[i]));
  }
  return erases;
}

TEST(SectorGeometry, BootSectorChipHasTenSectors) {
  EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{0x00000, 0x1E000},
                                                        {0x02000, 0x1F000},
                                                        {0x03000, 0x1F000},
                                                        {0x04000, 0x1C000},
                                                        {0x08000, 0x1C000},
                                                        {0x0C000, 0x1C000},
                                                        {0x10000, 0x1C000},
                                                        {0x14000, 0x1C000},
                                                        {0x18000, 0x1C000},
                                                        {0x1C000, 0x1C000}}),
            ErasesOf(0x6D));
}

TEST(SectorGeometry, EveryOtherCodeHasEightUniformSectors) {
  std::vector<std::pair<uint32_t, uint32_t>> uniform;
  for (uint32_t start = 0; start < FLASH_LENGTH; start += 0x4000) {
    uniform.emplace_back(start, 0x1C000);
  }
  for (uint8_t code : {0x00, 0x20, 0x6C, 0xFF}) {
    EXPECT_EQ(uniform, ErasesOf(code)) << static_cast<int>(code);
  }
}

}  // namespace
