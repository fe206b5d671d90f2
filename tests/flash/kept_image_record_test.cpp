// The line after a kept image: written for the adapter and image it names,
// read back only when it is exactly such a line.
#include "flash/kept_image_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "flash/flash_chip.h"

namespace {

const AdapterRecord GEN2_AT_0400 = {0x02, 0x0D << 3 | 1, 0x0400, GENERATION_2};

std::vector<uint8_t> Image(uint8_t seed) {
  std::vector<uint8_t> image(FLASH_LENGTH);
  for (size_t i = 0; i < image.size(); ++i) {
    image[i] = static_cast<uint8_t>(i * seed + 3);
  }
  return image;
}

std::string LineOf(const KeptImageRecord& record) {
  char line[KEPT_RECORD_LENGTH + 1];
  FormatKeptRecord(record, line);
  return line;
}

bool Parses(const std::string& line, KeptImageRecord* record) {
  return ParseKeptRecord(reinterpret_cast<const uint8_t*>(line.data()), line.size(), record);
}

TEST(KeptImageRecord, LineNamesTheAdapterAndTheImageAndReadsBack) {
  const std::vector<uint8_t> image = Image(7);
  const KeptImageRecord written = MakeKeptRecord(GEN2_AT_0400, image.data(), true);
  const std::string line = LineOf(written);
  ASSERT_EQ(KEPT_RECORD_LENGTH, line.size());
  EXPECT_TRUE(line.starts_with(
      "txpflash kept image 1: pci 02:0d.1, i/o 0400, generation 2, patched, sha-256 "))
      << line;
  KeptImageRecord read{};
  ASSERT_TRUE(Parses(line, &read));
  EXPECT_EQ(0, memcmp(&written.adapter, &read.adapter, sizeof read.adapter));
  EXPECT_TRUE(read.patched);
  EXPECT_TRUE(KeptRecordMatches(read, image.data()));
  EXPECT_FALSE(KeptRecordMatches(read, Image(8).data()));

  // The copy made before the patch has a line of the same length.
  KeptImageRecord copied = MakeKeptRecord(GEN2_AT_0400, image.data(), false);
  ASSERT_EQ(KEPT_RECORD_LENGTH, LineOf(copied).size());
  ASSERT_TRUE(Parses(LineOf(copied), &read));
  EXPECT_FALSE(read.patched);
}

// Anything but the line as written is no record: every field has one spelling.
TEST(KeptImageRecord, OnlyTheExactLineIsARecord) {
  const std::string line = LineOf(MakeKeptRecord(GEN2_AT_0400, Image(7).data(), true));
  auto with = [&](const std::string& from, const std::string& to) {
    std::string changed = line;
    changed.replace(changed.find(from), from.size(), to);
    return changed;
  };
  const std::vector<std::string> cases = {
      line.substr(0, line.size() - 1),    // no line end
      line + "\n",                        // one byte more
      with("pci 02", "pci 2 "),           // a number spelt another way
      with("0d.1", "0D.1"),               // upper-case digits
      with("0d.1", "20.1"),               // a device number above 31
      with("generation 2", "generation 3"),
      with("patched", "PATCHED"),
      with("patched", "kept   "),
      with("i/o 0400", "i/o +400"),
      with("sha-256 ", "sha-256 X").substr(0, line.size()),
      with("txpflash kept image 1", "txpflash kept image 2"),
      // a NUL inside the digest, the rest of the line after it as written
      line.substr(0, line.size() - 9) + std::string("\n\0", 2) + line.substr(line.size() - 7),
  };
  for (const std::string& each : cases) {
    KeptImageRecord record{};
    EXPECT_FALSE(Parses(each, &record)) << each;
  }
}

// The board in the slot the image was read from, of its generation, whatever
// I/O address it has been given since.
TEST(KeptImageRecord, BelongsToTheBoardInItsSlot) {
  const KeptImageRecord record = MakeKeptRecord(GEN2_AT_0400, Image(7).data(), true);
  AdapterRecord moved = GEN2_AT_0400;
  moved.ioBase = 0x0500;
  AdapterRecord otherSlot = GEN2_AT_0400;
  otherSlot.deviceFunction = 0x0E << 3 | 1;
  AdapterRecord otherBus = GEN2_AT_0400;
  otherBus.busNumber = 3;
  AdapterRecord otherGeneration = GEN2_AT_0400;
  otherGeneration.generation = GENERATION_1;
  EXPECT_TRUE(KeptImageBelongsTo(record, GEN2_AT_0400));
  EXPECT_TRUE(KeptImageBelongsTo(record, moved));
  EXPECT_FALSE(KeptImageBelongsTo(record, otherSlot));
  EXPECT_FALSE(KeptImageBelongsTo(record, otherBus));
  EXPECT_FALSE(KeptImageBelongsTo(record, otherGeneration));
  char text[KEPT_TEXT_SIZE];
  DescribeAdapter(record.adapter, text);
  EXPECT_STREQ("the adapter at I/O 0400 (PCI 02:0d.1, generation 2)", text);
}

}  // namespace
