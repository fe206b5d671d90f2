// The boundary with the simulated machine beneath it.
#include "adapter/platform.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

TEST(Platform, DefaultMachineIsCreatedAndAnswersThePciBios) {
  txptest::TempDir dir;
  txptest::SimMachine machine;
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

}  // namespace
