// What txpsim show says of a NOVRAM file.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "platform/sim/chip_report.h"
#include "support/nvram_helpers.h"

namespace {

using txptest::NvramCells;

// The fixed-extent span does not check its length, so cells must hold at least 256 bytes.
std::string Describe(const NvramCells& cells) {
  return txpsim::DescribeNvram(std::span<const uint8_t, 256>(cells.data(), 256));
}

TEST(NvramReport, DescribesValidityTheSerialAndTheSecondChipMark) {
  NvramCells bad = txptest::ValidNvram(12345);
  // One flipped bit leaves the stored checksum disagreeing with the contents.
  bad[0x40] ^= 1;
  struct Case {
    NvramCells cells;
    std::string text;
  };
  // The serial's letter counts hundred thousands: 100001 is 1 and 00001, so b00001, and 2599999 is
  // 25 and 99999, so z99999.
  const Case cases[] = {
      {txptest::ValidNvram(12345), "valid, serial a12345"},
      {txptest::ValidNvram(2599999, 1), "valid, serial z99999, second chip"},
      {txptest::ValidNvram(100001, 2), "valid, serial b00001, second-chip byte 02"},
      {bad, "checksum error"},
      {NvramCells(256, 0), "invalid data"},
      {txptest::ErasedNvram(), "erased (passes the check), serial \\x0877215"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, Describe(c.cells));
  }
}

}  // namespace
