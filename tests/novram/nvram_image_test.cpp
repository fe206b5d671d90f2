// The whole-image read and write against the simulated NOVRAM: the validity
// rule, the read-back check and every message, byte for byte.
#include "novram/nvram_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "novram/nvram_protocol.h"
#include "program_state.h"
#include "run_flags.h"
#include "support/nvram_helpers.h"
#include "support/test_support.h"

namespace {

using txptest::NvramCells;
using txptest::NvramMachine;
using txptest::OutputCapture;

// Drives NvramReadImage, NvramSetChecksum and NvramWriteImage through the global NvramImage and
// checks four results: the printed text, status, the bytes left in NvramImage and the cells of the
// simulated chip. A read fills NvramImage and then judges it; a write sends NvramImage to the
// chip, reads the chip back into the same buffer and reports on the outcome. Tests therefore keep
// their own copy of what they wrote. The machine has to be open before a read or write, while the
// checksum works on memory alone.
constexpr const char* CHECKSUM_ERROR = "\nNOVRAM Checksum Error\n";
constexpr const char* INVALID_DATA = "\nNOVRAM Contains Invalid Data\n";
// Ends in \n\r where the load error ends in \r\n; the comparison is byte for byte, so the order
// counts.
constexpr const char* LOADED = "\r\nNOVRAM at Address 0300 Loaded Successfully\n\r";
constexpr const char* LOAD_ERROR = "\r\nError Loading NOVRAM at Address 0300!!\r\n";

NvramCells ImageBytes() { return NvramCells(NvramImage, NvramImage + NVRAM_IMAGE_SIZE); }

// Copies a fixed NVRAM_IMAGE_SIZE bytes, so cells must hold at least that many.
void SetImage(const NvramCells& cells) { memcpy(NvramImage, cells.data(), NVRAM_IMAGE_SIZE); }

// Takes the cells by value, so the caller's image stays intact and calls can be nested. The sum is
// cut to eight bits, so a delta may wrap.
NvramCells Changed(NvramCells cells, size_t offset, int delta) {
  cells[offset] = static_cast<uint8_t>(cells[offset] + delta);
  return cells;
}

TEST(NvramImage, ReadAppliesTheValidityRule) {
  NvramCells valid = txptest::ValidNvram(12345);
  NvramCells foreignSignature = valid;
  memcpy(foreignSignature.data(), "ABCD\x07\x09", 6);
  // The new signature bytes alter the byte sum; without sealing again the case would fail on the
  // checksum and say nothing about the signature.
  txptest::SealNvram(&foreignSignature);
  struct Case {
    const char* name;
    NvramCells cells;
    uint16_t flags;
    std::string output;
    uint16_t status;
  };
  // A good image has a byte sum whose low eight bits are 0. Erased cells pass: 256 times FF is
  // FF00. All zeros would pass as well, so they are refused by a rule of their own with its own
  // message. One byte up and another down cancel out, a change the sum cannot notice.
  const Case cases[] = {
      {"valid", valid, 0, "", STATUS_OK},
      {"erased", txptest::ErasedNvram(), 0, "", STATUS_OK},
      {"all zero", NvramCells(256, 0), 0, INVALID_DATA, STATUS_FAILED},
      {"one byte changed", Changed(valid, 0x40, 1), 0, CHECKSUM_ERROR, STATUS_FAILED},
      {"checksum byte changed", Changed(valid, 0xFF, 0x80), 0, CHECKSUM_ERROR, STATUS_FAILED},
      {"one up, one down", Changed(Changed(valid, 0x20, 1), 0x91, -1), 0, "", STATUS_OK},
      {"any signature and version", foreignSignature, 0, "", STATUS_OK},
      {"quiet, bad", Changed(valid, 0x40, 1), FLAG_QUIET, "", STATUS_FAILED},
      {"quiet, all zero", NvramCells(256, 0), FLAG_QUIET, "", STATUS_FAILED},
  };
  for (const Case& c : cases) {
    txptest::TempDir dir;
    NvramMachine machine({c.cells});
    ASSERT_TRUE(machine.opened());
    RunFlags |= c.flags;
    OutputCapture output;
    NvramReadImage();
    EXPECT_EQ(c.output, output.Take()) << c.name;
    EXPECT_EQ(c.status, status) << c.name;
    EXPECT_EQ(c.cells, ImageBytes()) << c.name << ": the image holds what was read";
  }
}

TEST(NvramImage, ValidReadLeavesStatusAlone) {
  txptest::TempDir dir;
  NvramMachine machine({txptest::ValidNvram(1)});
  ASSERT_TRUE(machine.opened());
  // Any value other than STATUS_OK serves here: a good read must not wipe out a result recorded
  // earlier.
  status = STATUS_NO_SERIAL;
  NvramReadImage();
  EXPECT_EQ(STATUS_NO_SERIAL, status);
}

TEST(NvramImage, SetChecksumMakesTheByteSumZero) {
  NvramCells cells = txptest::ValidNvram(2599999, 1);
  // A stale checksum byte must not enter the new sum, or the result would differ from the sealed
  // image.
  cells[0xFF] = 0x5A;
  SetImage(cells);
  NvramSetChecksum();
  EXPECT_EQ(txptest::ValidNvram(2599999, 1), ImageBytes());
  SetImage(NvramCells(256, 0));
  NvramImage[0xFF] = 0x33;
  NvramSetChecksum();
  EXPECT_EQ(0, NvramImage[0xFF]) << "a zero sum keeps a zero checksum";
}

TEST(NvramImage, WriteLoadsEveryWordAndReportsSuccess) {
  txptest::TempDir dir;
  NvramMachine machine({txptest::ValidNvram(777)});
  ASSERT_TRUE(machine.opened());
  NvramCells image = txptest::ValidNvram(2599999, 1);
  SetImage(image);
  OutputCapture output;
  NvramWriteImage();
  EXPECT_EQ(LOADED, output.Take());
  EXPECT_EQ(STATUS_OK, status);
  EXPECT_EQ(image, machine.Cells());
  EXPECT_EQ(image, ImageBytes());
}

TEST(NvramImage, WriteOfAnAllZeroImageWritesItAndFails) {
  txptest::TempDir dir;
  NvramMachine machine({txptest::ValidNvram(777)});
  ASSERT_TRUE(machine.opened());
  SetImage(NvramCells(256, 0));
  OutputCapture output;
  NvramWriteImage();
  // The zeros are written first and refused only on the read-back, which prints its own message
  // ahead of the load error.
  EXPECT_EQ(std::string(INVALID_DATA) + LOAD_ERROR, output.Take());
  EXPECT_EQ(STATUS_FAILED, status);
  EXPECT_EQ(NvramCells(256, 0), machine.Cells());
}

// A chip that does not take the image fails the write, whatever it reads back.
TEST(NvramImage, WriteFailsOnEveryNvramFault) {
  NvramCells older = txptest::ValidNvram(11111);
  NvramCells image = txptest::ValidNvram(22222, 1);
  struct Case {
    const char* fault;
    std::string output;
    NvramCells readBack;
  };
  // Old cells and erased cells both pass the validity rule, so those faults give the load error
  // alone. A read-back of zeros breaks the rule and adds the invalid-data message in front.
  const Case cases[] = {
      {"ignore-writes", LOAD_ERROR, older},
      {"stuck-high", LOAD_ERROR, txptest::ErasedNvram()},
      {"stuck-low", std::string(INVALID_DATA) + LOAD_ERROR, NvramCells(256, 0)},
      {"never-ready", std::string(INVALID_DATA) + LOAD_ERROR, NvramCells(256, 0)},
  };
  for (const Case& c : cases) {
    txptest::TempDir dir;
    NvramMachine machine({older}, std::string(R"({"nvram": ")") + c.fault + "\"}");
    ASSERT_TRUE(machine.opened());
    SetImage(image);
    OutputCapture output;
    NvramWriteImage();
    EXPECT_EQ(c.output, output.Take()) << c.fault;
    EXPECT_EQ(STATUS_FAILED, status) << c.fault;
    // After a failed write the image to be loaded is gone from NvramImage, so a further attempt
    // has to fill it again.
    EXPECT_EQ(c.readBack, ImageBytes()) << c.fault << ": the image holds the read-back";
  }
}

// Cycles that end exactly at the last poll write every word correctly, yet
// each wait ran out: the write fails although the read-back matches.
TEST(NvramImage, WriteFailsWhenAReadyWaitRanOutEvenIfTheReadBackMatches) {
  txptest::TempDir dir;
  NvramMachine machine({txptest::ErasedNvram()},
                       R"({"nvram_busy_polls": )" + std::to_string(NVRAM_READY_POLLS) + "}");
  ASSERT_TRUE(machine.opened());
  NvramCells image = txptest::ValidNvram(33333);
  SetImage(image);
  OutputCapture output;
  NvramWriteImage();
  EXPECT_EQ(LOAD_ERROR, output.Take());
  EXPECT_EQ(STATUS_FAILED, status);
  EXPECT_EQ(image, machine.Cells());
  EXPECT_EQ(image, ImageBytes());
}

TEST(NvramImage, QuietWriteReportsOnlyThroughStatus) {
  txptest::TempDir dir;
  NvramMachine machine({txptest::ValidNvram(1)}, R"({"nvram": "ignore-writes"})");
  ASSERT_TRUE(machine.opened());
  RunFlags |= FLAG_QUIET;
  // Differs from the chip's content, so a chip that ignores the write cannot match by chance.
  SetImage(txptest::ValidNvram(2));
  OutputCapture output;
  NvramWriteImage();
  EXPECT_EQ("", output.Take());
  EXPECT_EQ(STATUS_FAILED, status);
}

}  // namespace
