// What txpsim show says of a flash file.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sim/chip_report.h"

namespace {

// Plants a version marker in an otherwise zeroed 128 KB image and checks the text DescribeFlash
// makes of it. The text must fit between offset and the end, since the copy has no bounds check.
std::vector<uint8_t> WithText(size_t offset, const std::string& text) {
  std::vector<uint8_t> cells(0x20000, 0x00);
  std::copy(text.begin(), text.end(), cells.begin() + static_cast<long>(offset));
  return cells;
}

TEST(FlashReport, DescribesWhatTheUtilityWouldShow) {
  struct Case {
    std::vector<uint8_t> cells;
    const char* description;
  };
  // In the accepted cases three characters of any kind separate the marker from a four-character
  // version. The text at 0x0FFF8 also runs across the 64 KB boundary.
  const std::vector<Case> cases = {
      {std::vector<uint8_t>(0x20000, 0xFF), "erased"},
      {std::vector<uint8_t>(0x20000, 0x00), "no version marker"},
      {WithText(0x1234, "$$NXVER - 1.23"), "version 1.23"},
      {WithText(0x0FFF8, "$$NXVERabc2.00"), "version 2.00"},
      {WithText(0x0100, "$$$NXVER - 9.99"), "no version marker"},  // the scan does not step back
      {WithText(0x0100, "$$NXVER - 1.2\x01"), "version 1.2\\x01"},
      {WithText(0x1FFF8, "$$NXVER "), "no version marker"},  // cut off by the end
  };
  for (const Case& test : cases) {
    EXPECT_EQ(test.description, txpsim::DescribeFlash(test.cells));
  }
}

}  // namespace
