// The simulated PC as the boundary sees it: PCI BIOS answers, the register
// window, faults.
#include "platform/sim/sim_machine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "adapter/platform.h"
#include "base/monotonic_clock.h"
#include "support/test_support.h"

namespace {

const char* const MACHINE = R"({"format": 1, "devices": [
  {"generation": 1, "bar0": "0x0301", "saved_register": "0xBEEF", "slot": 3, "function": 1},
  {"vendor_id": "0x8086", "device_id": "0x1234", "bar0": "0x0501"},
  {"generation": 2, "bar0": "0x0401", "subsystem_vendor_id": 0,
   "faults": {"config_read_fail": ["0x2C"], "config_read_status": {"0x2E": "0x42"}}}]})";

class SimMachineTest : public testing::Test {
 protected:
  txptest::TempDir dir_;
};

TEST_F(SimMachineTest, FindDeviceCountsMatchingDevicesInListOrder) {
  txptest::TestMachine machine(MACHINE);
  ASSERT_TRUE(machine.opened());
  uint8_t bus = 0;
  uint8_t deviceFunction = 0;
  PciBiosResult found = PciFindDevice(0x4500, 0x1F3A, 0, &bus, &deviceFunction);
  EXPECT_FALSE(found.carry);
  EXPECT_EQ(1, bus);
  EXPECT_EQ((3 << 3) | 1, deviceFunction);
  found = PciFindDevice(0x4500, 0x1F3A, 1, &bus, &deviceFunction);
  EXPECT_TRUE(found.carry);
  EXPECT_EQ(0x86, found.returnCode);
  found = PciFindDevice(0x4600, 0x1F3A, 0, &bus, &deviceFunction);
  EXPECT_FALSE(found.carry);
  EXPECT_EQ(3, bus);
  EXPECT_EQ(
      "F 4500 1F3A 0000 -> 0 00 01 19\n"
      "F 4500 1F3A 0001 -> 1 86 00 00\n"
      "F 4600 1F3A 0000 -> 0 00 03 00\n",
      machine.recorder().Text());
}

TEST_F(SimMachineTest, ConfigurationSpaceAndItsFaults) {
  txptest::TestMachine machine(MACHINE);
  ASSERT_TRUE(machine.opened());
  struct Case {
    uint8_t bus;
    uint8_t deviceFunction;
    uint16_t offset;
    bool carry;
    uint8_t returnCode;
    uint16_t word;
  };
  const Case cases[] = {
      {1, 0x19, 0x00, false, 0, 0x1F3A},   {1, 0x19, 0x02, false, 0, 0x4500},
      {1, 0x19, 0x04, false, 0, 0x0001},   {1, 0x19, 0x10, false, 0, 0x0301},
      {1, 0x19, 0x12, false, 0, 0x0000},   {1, 0x19, 0x2C, false, 0, 0x1F3A},
      {1, 0x19, 0x2E, false, 0, 0x0001},   {1, 0x19, 0x3C, false, 0, 0x0000},
      {1, 0x19, 0x11, true, 0x87, 0xFFFF}, {2, 0x00, 0x00, false, 0, 0x8086},
      {2, 0x00, 0x10, false, 0, 0x0501},   {9, 0x00, 0x00, false, 0, 0xFFFF},
      {3, 0x00, 0x2C, true, 0x87, 0xFFFF}, {3, 0x00, 0x2E, false, 0x42, 0x0002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bus " << int(c.bus) << " offset " << c.offset);
    uint16_t word = 0;
    PciBiosResult read = PciReadConfigWord(c.bus, c.deviceFunction, c.offset, &word);
    EXPECT_EQ(c.carry, read.carry);
    EXPECT_EQ(c.returnCode, read.returnCode);
    EXPECT_EQ(c.word, word);
  }
}

TEST_F(SimMachineTest, NoPciBiosFailsEveryCall) {
  txptest::TestMachine machine(R"({"format": 1, "pci_bios": false,
    "devices": [{"generation": 1, "bar0": 769}]})");
  ASSERT_TRUE(machine.opened());
  uint8_t bus = 0;
  uint8_t deviceFunction = 0;
  PciBiosResult found = PciFindDevice(0x4500, 0x1F3A, 0, &bus, &deviceFunction);
  EXPECT_TRUE(found.carry);
  EXPECT_EQ(0x81, found.returnCode);
  uint16_t word = 0;
  EXPECT_TRUE(PciReadConfigWord(1, 0, 0, &word).carry);
}

TEST_F(SimMachineTest, PlainRegistersHoldWhatWasWritten) {
  txptest::TestMachine machine(MACHINE);
  ASSERT_TRUE(machine.opened());
  EXPECT_EQ(0xBEEF, PortRead16(0x308));  // REG_SAVED at power-on
  for (uint16_t offset : {0x00, 0x06, 0x08, 0x0C, 0xC0}) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(offset == 0x08 ? 0xBEEF : 0, PortRead16(0x300 + offset));
    PortWrite16(0x300 + offset, 0x1234);
    EXPECT_EQ(0x1234, PortRead16(0x300 + offset));
  }
  PortWrite16(0x304, 0x5555);
  EXPECT_EQ(0, PortRead16(0x304));
  EXPECT_EQ(0xFFFF, PortRead16(0x500));  // a foreign device has no window here
  EXPECT_EQ(0xFFFF, PortRead16(0x1000));
}

TEST_F(SimMachineTest, FlashIsReachedOnlyWhileControlHoldsTwo) {
  txptest::TestMachine machine(MACHINE);
  ASSERT_TRUE(machine.opened());
  PortWrite16(0x300, 0x0010);
  EXPECT_EQ(0xFFFF, PortRead16(0x302));
  PortWrite16(0x306, 2);
  EXPECT_EQ(0x00FF, PortRead16(0x302));  // a new chip file is erased
  PortWrite16(0x30E, 0x0007);
  EXPECT_EQ(0x0007, PortRead16(0x30E) & 0x0007);
}

// Only the accesses to its own window count towards a card's going.
TEST_F(SimMachineTest, VanishedAdapterReadsAllOnesAndTakesNoWrites) {
  txptest::TestMachine machine(R"({"format": 1, "devices": [
    {"generation": 1, "bar0": "0x0301", "faults": {"vanish_after": 2}},
    {"generation": 2, "bar0": "0x0401"}]})");
  ASSERT_TRUE(machine.opened());
  PortWrite16(0x306, 2);
  PortWrite16(0x40C, 0x1234);
  EXPECT_EQ(0x00FF, PortRead16(0x302));  // the second access to its window, the last answered
  EXPECT_EQ(0xFFFF, PortRead16(0x302));
  EXPECT_EQ(0xFFFF, PortRead16(0x306));
  PortWrite16(0x30C, 0x1234);
  EXPECT_EQ(0xFFFF, PortRead16(0x30C));
  EXPECT_EQ(0x1234, PortRead16(0x40C));  // the other adapter still answers
}

TEST_F(SimMachineTest, ChipFilesAreCreatedErased) {
  txptest::TestMachine machine(MACHINE);
  ASSERT_TRUE(machine.opened());
  EXPECT_EQ(std::vector<uint8_t>(256, 0xFF), txptest::ReadBytes("txpsim/dev0.nvram"));
  EXPECT_EQ(std::vector<uint8_t>(131072, 0xFF), txptest::ReadBytes("txpsim/dev2.flash"));
  EXPECT_FALSE(std::filesystem::exists("txpsim/dev1.nvram"));
}

// On a timed machine a flash poll is bounded by the machine's time, twice the
// slowest good sector erase times the scale (30 ms at 0.001), which the
// program's delays move on as they move the chips' time; untimed, the poll's
// read count alone bounds it.
TEST_F(SimMachineTest, TimedMachinesBoundPollsByTheirClock) {
  txptest::TestMachine untimed(MACHINE);
  ASSERT_TRUE(untimed.opened());
  EXPECT_FALSE(PlatformPollTimeLeft(PlatformPollStart()));
  untimed.Close();

  txptest::TestMachine timed(
      R"({"format": 1, "timing": {"scale": 0.001, "clock": "virtual"}, "devices": []})");
  ASSERT_TRUE(timed.opened());
  uint32_t pollStarted = PlatformPollStart();
  PlatformDelay(29000000);  // 29 s, 29 ms on this machine
  EXPECT_TRUE(PlatformPollTimeLeft(pollStarted));
  PlatformDelay(2000000);
  EXPECT_FALSE(PlatformPollTimeLeft(pollStarted));
}

// On the wall clock, which a machine has unless it asks for the virtual one,
// the program's delays take their time as people see it.
TEST_F(SimMachineTest, WallClockDelaysTakeTheirTime) {
  txptest::TestMachine timed(R"({"format": 1, "timing": {"scale": 0.001}, "devices": []})");
  ASSERT_TRUE(timed.opened());
  int64_t started = MonotonicNanoseconds();
  PlatformDelay(20000);  // 20 ms, a thousandth of it on this machine
  EXPECT_GE(MonotonicNanoseconds() - started, 20 * NANOSECONDS_PER_MICROSECOND);
}

// Each adapter is claimed by the first access to it; another program that
// holds an adapter keeps only that one from this program.
TEST_F(SimMachineTest, AdaptersAreLockedOneByOne) {
  txptest::TestMachine machine(MACHINE);
  ASSERT_TRUE(machine.opened());
  EXPECT_EQ(0xBEEF, PortRead16(0x308));
  int other = open("txpsim/dev0.nvram", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(0, flock(other, LOCK_EX | LOCK_NB)) << "dev0 is this program's";
  int free = open("txpsim/dev2.nvram", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(free, 0);
  EXPECT_EQ(0, flock(free, LOCK_EX | LOCK_NB)) << "dev2 is not reached yet";
  close(free);
  EXPECT_TRUE(PlatformCheckAdapter(0x400));
  machine.Close();
  EXPECT_EQ(0, flock(other, LOCK_EX | LOCK_NB)) << "closing the machine frees it";
  close(other);
}

}  // namespace
