// The boundary with the simulated machine beneath it, and the seam through
// which tests put a recorder there.
#include "adapter/platform.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

using txptest::PlatformCall;

TEST(Platform, DefaultMachineIsCreatedAndAnswersThePciBios) {
  txptest::TempDir dir;
  txptest::TestMachine machine;
  ASSERT_TRUE(machine.opened());
  uint8_t bus = 0;
  uint8_t deviceFunction = 0;
  PciBiosResult found = PciFindDevice(0x4500, 0x1F3A, 0, &bus, &deviceFunction);
  EXPECT_FALSE(found.carry);
  EXPECT_EQ(1, bus);
  EXPECT_EQ(0, deviceFunction);
  uint16_t word = 0;
  EXPECT_FALSE(PciReadConfigWord(bus, deviceFunction, 0x10, &word).carry);
  EXPECT_EQ(0x0301, word);
  EXPECT_EQ(0xFFFF, PortRead16(0x1234));
}

// An installed backend stays in place when discovery opens the platform again,
// and the recorder keeps each kind of call with its values, in call order.
TEST(PlatformSeam, InstalledRecorderKeepsEveryCallAcrossAReopen) {
  txptest::TempDir dir;
  txptest::TestMachine machine;
  ASSERT_TRUE(machine.opened());
  uint8_t bus = 0;
  uint8_t deviceFunction = 0;
  uint16_t word = 0;
  PciFindDevice(0x4600, 0x1F3A, 0, &bus, &deviceFunction);
  PciReadConfigWord(bus, deviceFunction, 0x11, &word);
  PortWrite16(0x0308, 0xBEEF);
  PlatformDelay(250);
  ASSERT_TRUE(PlatformOpen());
  EXPECT_EQ(0xBEEF, PortRead16(0x0308)) << "the machine's registers were kept";
  EXPECT_EQ(
      (std::vector<PlatformCall>{
          {'F', 0, 0}, {'C', 0, 1}, {'W', 0x0308, 0xBEEF}, {'D', 0, 250}, {'R', 0x0308, 0xBEEF}}),
      machine.recorder().calls());
  EXPECT_EQ(
      "F 4600 1F3A 0000 -> 0 00 02 00\n"
      "C 02 00 0011 -> 1 87 FFFF\n"
      "W 0308 BEEF\n"
      "D 250\n"
      "R 0308 BEEF\n",
      machine.recorder().Text());
}

}  // namespace
