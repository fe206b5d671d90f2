// A BIOS image is programmed only onto the adapter its option-ROM header names:
// a mismatched image is refused before anything is erased, one without a
// header is programmed with a warning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/factory_contents.h"
#include "support/console_texts.h"
#include "support/e2e_runner.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using txptest::ReadBytes;
using txptest::RunTxpflash;

constexpr size_t PCI_DATA = 0x40;  // where txpsim mkrom puts "PCIR"

const std::string HEADERLESS_WARNING =
    "txpflash: %s has no option-ROM header naming the adapter it is for; it is programmed as it "
    "is\n";

std::string Named(const std::string& text, const std::string& name) {
  std::string out = text;
  out.replace(out.find("%s"), 2, name);
  return out;
}

Bytes Flash(int adapter) { return ReadBytes("txpsim/adapter" + std::to_string(adapter) + ".flash"); }

class ImageFit : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ("", txptest::PrepareSampleRun(txptest::DefaultMachine::MADE_NOW));
    before0_ = Flash(0);
    before1_ = Flash(1);
  }

  txptest::TempDir dir_;
  Bytes before0_;
  Bytes before1_;
};

struct MismatchCase {
  const char* name;
  std::vector<std::string> args;
  std::string refusal;
};

TEST_F(ImageFit, ImageNamingAnotherAdapterIsRefusedBeforeAnythingIsErased) {
  Bytes foreignVendor = txpsim::BuildBiosImage(1, "1.05");
  foreignVendor[PCI_DATA + 4] = 0x86;
  foreignVendor[PCI_DATA + 5] = 0x80;
  txptest::WriteBytes("foreign.bin", foreignVendor);
  txptest::WriteBytes("gen1.bin", ReadBytes("nx45rom.bin"));
  const MismatchCase cases[] = {
      {"generation 2 image on generation 1",
       {"/O", "nx46rom.bin", "/F", "300"},
       "\nError: nx46rom.bin is a BIOS for device 4600; the adapter at 0300 is a 4500\n"},
      {"another vendor's image",
       {"/O", "foreign.bin", "/F", "300"},
       "\nError: foreign.bin is a BIOS for vendor 8086; the adapter at 0300 is from vendor 1F3A\n"},
  };
  for (const MismatchCase& c : cases) {
    txptest::RunResult run = RunTxpflash(c.args);
    EXPECT_EQ(1, run.exitStatus) << c.name;
    EXPECT_NE(std::string::npos, run.out.find(c.refusal)) << c.name << "\n" << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("Programming flash")) << c.name;
    EXPECT_EQ(before0_, Flash(0)) << c.name;
  }
  // The generation-2 adapter's own image name holding a generation-1 BIOS.
  txptest::WriteBytes("nx46rom.bin", ReadBytes("gen1.bin"));
  txptest::RunResult run = RunTxpflash({"/F", "400"});
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_NE(std::string::npos,
            run.out.find("\nError: nx46rom.bin is a BIOS for device 4500; the adapter at 0400 is a "
                         "4600\n"))
      << run.out;
  EXPECT_EQ(before1_, Flash(1));
}

// In a run over every adapter the refused adapter ends the run in sequence;
// in station mode the adapter the image fits is programmed all the same.
TEST_F(ImageFit, RunOverAllAdaptersProgramsNoAdapterTheImageDoesNotFit) {
  txptest::RunResult sequence = RunTxpflash({"/O", "nx46rom.bin", "/F"});
  EXPECT_EQ(1, sequence.exitStatus);
  EXPECT_EQ(before0_, Flash(0));
  EXPECT_EQ(before1_, Flash(1)) << "the run stops at the first adapter that fails";

  txptest::RunResult station = RunTxpflash({"/O", "nx46rom.bin", "/F"}, "", {"TXP_JOBS=all"});
  EXPECT_EQ(1, station.exitStatus);
  EXPECT_NE(std::string::npos, station.out.find("is a BIOS for device 4600; the adapter at 0300"))
      << station.out;
  EXPECT_EQ(before0_, Flash(0));
  EXPECT_EQ(ReadBytes("nx46rom.bin"), Flash(1));
}

// An image without a header is programmed as it is: standard output is that
// of any image, standard error warns once per adapter.
TEST_F(ImageFit, HeaderlessImageIsProgrammedWithAWarningOnBothGenerations) {
  for (const char* name : {"nx45rom.bin", "nx46rom.bin"}) {
    Bytes image = ReadBytes(name);
    image[0] = 0xFF;
    txptest::WriteBytes(name, image);
  }
  txptest::RunResult run = RunTxpflash({"/F"});
  EXPECT_EQ(0, run.exitStatus) << run.out;
  EXPECT_EQ(ReadBytes("nx45rom.bin"), Flash(0));
  EXPECT_EQ(ReadBytes("nx46rom.bin"), Flash(1));
  EXPECT_NE(std::string::npos, run.err.find(Named(HEADERLESS_WARNING, "nx45rom.bin"))) << run.err;
  EXPECT_NE(std::string::npos, run.err.find(Named(HEADERLESS_WARNING, "nx46rom.bin"))) << run.err;
  EXPECT_EQ(std::string::npos, run.out.find("option-ROM"));
}

// Verifying changes nothing on the chip, so it compares whatever it is given.
TEST_F(ImageFit, VerifyComparesWithAMismatchedImageWithoutRefusingIt) {
  txptest::RunResult run = RunTxpflash({"/O", "nx46rom.bin"}, "300\nC\n");
  EXPECT_EQ(std::string::npos, run.out.find("is a BIOS for device")) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("Error Verifying Flash at I/O Address 0300")) << run.out;
  EXPECT_EQ(before0_, Flash(0));
}

// A lab may program an image meant for another adapter, with a warning; the
// setting is off unless it is 1.
TEST_F(ImageFit, LabSettingProgramsAMismatchedImageWithAWarning) {
  txptest::RunResult run =
      RunTxpflash({"/O", "nx46rom.bin", "/F", "300"}, "", {"TXP_FLASH_ALLOW_MISMATCH=1"});
  EXPECT_EQ(0, run.exitStatus) << run.out;
  EXPECT_NE(std::string::npos,
            run.err.find("txpflash: nx46rom.bin is a BIOS for device 4600; the adapter at 0300 is "
                         "a 4500; programmed all the same, as TXP_FLASH_ALLOW_MISMATCH=1 allows\n"))
      << run.err;
  EXPECT_EQ(ReadBytes("nx46rom.bin"), Flash(0));

  txptest::RunResult unknown =
      RunTxpflash({"/O", "nx46rom.bin", "/F", "300"}, "", {"TXP_FLASH_ALLOW_MISMATCH=yes"});
  EXPECT_EQ(1, unknown.exitStatus);
  EXPECT_EQ("TXP_FLASH_ALLOW_MISMATCH: unknown value \"yes\" (known: 0, 1)\n", unknown.err);
}

}  // namespace
