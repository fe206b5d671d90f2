// The BIOS images txpsim makes: what the utility looks for in them, and that
// they look like an option ROM rather than an erased chip.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sim/chip_report.h"
#include "platform/sim/factory_contents.h"

namespace {

// Odd offsets holding "TXP " and a layout version of 1 or 2.
std::vector<size_t> DefaultsBlocks(const std::vector<uint8_t>& rom) {
  std::vector<size_t> found;
  for (size_t offset = 1; offset + 6 <= rom.size(); offset += 2) {
    if ('T' == rom[offset] && 'X' == rom[offset + 1] && 'P' == rom[offset + 2] &&
        ' ' == rom[offset + 3] && 0 == rom[offset + 5] &&
        (1 == rom[offset + 4] || 2 == rom[offset + 4])) {
      found.push_back(offset);
    }
  }
  return found;
}

uint8_t Sum(const std::vector<uint8_t>& rom, size_t begin, size_t end) {
  uint8_t sum = 0;
  for (size_t i = begin; i < end; ++i) {
    sum = static_cast<uint8_t>(sum + rom[i]);
  }
  return sum;
}

TEST(BiosImage, CarriesTheVersionAndOneDefaultsBlockForTheGeneration) {
  for (int generation : {1, 2}) {
    std::vector<uint8_t> rom = txpsim::BuildBiosImage(generation, "1.05");
    ASSERT_EQ(0x20000u, rom.size());
    EXPECT_EQ("version 1.05", txpsim::DescribeFlash(rom));
    std::vector<size_t> blocks = DefaultsBlocks(rom);
    ASSERT_EQ(1u, blocks.size()) << generation;
    std::array<uint8_t, 256> expected = txpsim::FactoryNvramImage(generation, 0);
    for (size_t field : {0x13, 0x17, 0x18, 0x19, 0xFF}) {
      expected[field] = 0;
    }
    EXPECT_TRUE(
        std::equal(expected.begin(), expected.end(), rom.begin() + static_cast<long>(blocks[0])))
        << generation;
  }
}

TEST(BiosImage, LooksLikeAnOptionRom) {
  std::vector<uint8_t> rom = txpsim::BuildBiosImage(1, "1.00");
  EXPECT_EQ(0x55, rom[0]);
  EXPECT_EQ(0xAA, rom[1]);
  EXPECT_EQ(0, Sum(rom, 0, rom.size()));
  EXPECT_EQ(0, Sum(rom, 0, 0x10000));  // the part the size byte announces
  EXPECT_EQ(0x80, rom[2]);
  size_t erased = static_cast<size_t>(std::count(rom.begin(), rom.end(), 0xFF));
  EXPECT_LT(erased, rom.size() / 16);
  EXPECT_NE(txpsim::BuildBiosImage(1, "1.00"), txpsim::BuildBiosImage(2, "1.00"));
  EXPECT_EQ(rom, txpsim::BuildBiosImage(1, "1.00"));
}

}  // namespace
