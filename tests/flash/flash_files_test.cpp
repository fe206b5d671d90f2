// The flash operations' files on the simulated machine: dumps and the ROM
// images.
#include "flash/flash_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/dos_file.h"
#include "flash/flash_chip.h"
#include "program_state.h"
#include "run_flags.h"
#include "support/flash_helpers.h"

namespace {

using txptest::FlashCycles;
using txptest::FlashImage;
using txptest::FlashMachine;
using txptest::OutputCapture;
using txptest::TempDir;
using txptest::VersionAndPassLines;

// Runs RunFlashOperation as a whole, with RunFlags choosing between dumping, verifying and
// programming. Each test prepares the files in a temporary directory and the chip's contents in a
// simulated machine, sets the flags once the machine is open, and runs the operation. It then
// compares the status, the printed text, the files left behind or the chip. Several tests also
// check that the shared ImageFile pointer is null afterwards, on success and on failure alike.
struct Outcome {
  uint16_t result;
  std::string out;
};

Outcome RunFlash() {
  OutputCapture capture;
  uint16_t result = RunFlashOperation();
  // The capture starts before the call and is taken after it, so the text belongs to this one
  // operation.
  return {result, capture.Take()};
}

FlashImage Bios(uint8_t seed, const char* version) {
  return txptest::VersionedImage(seed, 0x0200, version);
}

size_t DataPortCycles(const FlashMachine& machine) {
  // Counts the chip cycles of the adapter at 0x300. Zero means that neither a read nor a command
  // reached its flash.
  return FlashCycles(machine.recorder().calls(), 0x300).size();
}

TEST(FlashDump, CopiesTheWholeFlashAndPrintsNothing) {
  for (int generation : {1, 2}) {
    TempDir dir;
    FlashImage flash = Bios(1, "2.00");
    FlashMachine machine({{generation, 0x20, flash}});
    ASSERT_TRUE(machine.opened());
    RunFlags |= FLAG_SAVE_FLASH;
    Outcome dump = RunFlash();
    EXPECT_EQ(STATUS_OK, dump.result);
    EXPECT_EQ("", dump.out);
    // The generation alone decides the dump's name, since the flags and the device code are the
    // same in both rounds.
    EXPECT_EQ(flash, txptest::ReadBytes(2 == generation ? "nx46rom.sav" : "nx4xrom.sav"));
    EXPECT_EQ(flash, machine.Flash());
    EXPECT_EQ(nullptr, ImageFile);
  }
}

// A dump cut short by a full disk never takes the place of the one before it.
TEST(FlashDump, FullDiskPrintsTheSpaceLinesAndKeepsTheOldDumpWhole) {
  TempDir dir;
  txptest::WriteFile("NX4XROM.SAV", "the dump before");
  FlashImage flash = Bios(2, "1.00");
  FlashMachine machine({{1, 0x20, flash}});
  ASSERT_TRUE(machine.opened());
  RunFlags |= FLAG_SAVE_FLASH;
  // Less than the 131,072 bytes of a dump but more than one 65,536-byte bank, so the limit falls
  // inside the upper bank's data.
  constexpr rlim_t LIMIT = 70000;
  OutputCapture capture;  // its file is made, and stays small, under the limit
  uint16_t result;
  {
    // The inner block lifts the limit as soon as the operation returns, before the checks below
    // run.
    txptest::FileSizeLimit limit(LIMIT);
    result = RunFlashOperation();
  }
  EXPECT_EQ(STATUS_FAILED, result);
  EXPECT_EQ(
      "\nERROR: Not enought space on disk. You need at least\n"
      "         131072 bytes available for Update operation\n",
      capture.Take());
  EXPECT_EQ(nullptr, ImageFile);
  EXPECT_EQ("the dump before", txptest::ReadFile("NX4XROM.SAV"));
  // The iterator does not report the "." and ".." entries, so a name that begins with a dot is a
  // real leftover file.
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    EXPECT_NE('.', entry.path().filename().string()[0]) << "the cut dump stayed behind";
  }
}

TEST(FlashDump, UnopenableFilesAreNamed) {
  struct Case {
    uint16_t flags;
    int generation;
    const char* file;
  };
  for (const Case& test :
       {Case{FLAG_SAVE_FLASH, 1, "nx4xrom.sav"}, Case{FLAG_SAVE_FLASH, 2, "nx46rom.sav"}}) {
    TempDir dir;
    FlashMachine machine({{test.generation, 0x20}});
    ASSERT_TRUE(machine.opened());
    // A directory that already has the dump's name makes opening it for writing fail, whatever the
    // user's permissions.
    std::filesystem::create_directory(test.file);
    RunFlags |= test.flags;
    Outcome run = RunFlash();
    EXPECT_EQ(STATUS_FAILED, run.result);
    EXPECT_EQ(std::string("\nError trying to open ") + test.file + "\n", run.out);
  }
}

class RomImage : public testing::Test {
 protected:
  // As a fixture member the directory outlives the locals of a test body, so the machine is gone
  // before its directory is.
  TempDir dir_;
};

TEST_F(RomImage, EachGenerationHasItsFileAndSlashOReplacesOnlyTheFirst) {
  FlashImage gen1 = Bios(8, "1.05");
  FlashImage gen2 = Bios(9, "2.05");
  FlashImage longer = gen1;
  longer.resize(FLASH_LENGTH + 10, 0x00);  // a longer file is read for its first 131,072 bytes
  txptest::WriteBytes("custom.bin", longer);
  // A decoy: if the default name were still used, the output would show 0.99 and the chip would
  // not hold gen1.
  txptest::WriteBytes("nx45rom.bin", Bios(10, "0.99"));
  txptest::WriteBytes("nx46rom.bin", gen2);
  FlashMachine machine({{1, 0x6D, Bios(11, "1.00")}, {2, 0x20, Bios(12, "2.00")}});
  ASSERT_TRUE(machine.opened());
  strcpy(RomFileNameGen1, "custom.bin");
  Outcome first = RunFlash();
  EXPECT_EQ(STATUS_OK, first.result);
  EXPECT_EQ(VersionAndPassLines("1.00", "1.05", "Programming"), first.out);
  // Turns to the second adapter, counted from 0. The renamed first-generation file must have no
  // effect on it, so it gets gen2 from nx46rom.bin.
  machine.UseAdapter(1);
  Outcome second = RunFlash();
  EXPECT_EQ(STATUS_OK, second.result);
  EXPECT_EQ(gen1, machine.Flash(0));
  EXPECT_EQ(gen2, machine.Flash(1));
  EXPECT_EQ(nullptr, ImageFile);
}

TEST_F(RomImage, MissingOrShortFileIsRefusedBeforeTheFlashIsTouched) {
  struct Case {
    const char* name;
    size_t size;  // 0: no file
    uint16_t flags;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"missing", 0, 0, "\nError trying to open nx45rom.bin\n"},
      {"missing, verify only", 0, FLAG_VERIFY_ONLY, "\nError trying to open nx45rom.bin\n"},
      {"short", 1000, 0,
       "\nError: nx45rom.bin is 1000 bytes long, a flash image is 131072 bytes\n"},
      {"short, verify only", FLASH_LENGTH - 1, FLAG_VERIFY_ONLY,
       "\nError: nx45rom.bin is 131071 bytes long, a flash image is 131072 bytes\n"},
  };
  for (const Case& test : cases) {
    // A directory for each case, inside the fixture's own, keeps one case's image from being found
    // by the next.
    TempDir dir;
    // Size 0 stands for an absent file, so these cases do not include an empty one.
    if (0 != test.size) {
      FlashImage image = Bios(13, "1.05");
      image.resize(test.size);
      txptest::WriteBytes("nx45rom.bin", image);
    }
    FlashMachine machine({{1, 0x20, Bios(14, "1.00")}});
    ASSERT_TRUE(machine.opened());
    RunFlags |= test.flags;
    Outcome run = RunFlash();
    machine.Close();
    EXPECT_EQ(STATUS_FAILED, run.result) << test.name;
    EXPECT_EQ(test.message, run.out) << test.name;
    // The size is judged before any chip cycle, for verifying as well as programming, so a refused
    // file leaves even autoselect untouched.
    EXPECT_EQ(0u, DataPortCycles(machine)) << test.name;
    EXPECT_EQ(nullptr, ImageFile) << test.name;
  }
}

TEST_F(RomImage, VerificationDifferenceAfterProgrammingFails) {
  // The chip ignores program and erase; the one difference is in a bit other
  // than DQ7, so every poll ends and only the comparison notices.
  FlashImage image = Bios(15, "1.05");
  // The 0x4000 step fits the eight uniform sectors of code 0x20. A 0x6D chip would also erase at
  // 0x02000 and 0x03000, which this loop does not prepare.
  for (uint32_t sector = 0; sector < FLASH_LENGTH; sector += 0x4000) {
    image[sector] |= 0x80;  // what the erase polls expect to read
  }
  FlashImage flash = image;
  // Elsewhere the chip already equals the image, so each program poll finds its data at once. Here
  // bit 0 differs, which a poll on DQ7 does not see.
  flash[0x1ABCD] ^= 0x01;
  txptest::WriteBytes("nx45rom.bin", image);
  FlashMachine machine({{1, 0x20, flash, R"({"flash_write_protect": true})"}});
  ASSERT_TRUE(machine.opened());
  Outcome run = RunFlash();
  EXPECT_EQ(STATUS_FAILED, run.result);
  char line[100];
  snprintf(line, sizeof line,
           "Data Miscompare at Address: 1abcd    Actual: %02x    Expected: %02x\n", flash[0x1ABCD],
           image[0x1ABCD]);
  EXPECT_TRUE(run.out.ends_with(std::string(line) + "Error Verifying Flash at I/O Address 0300\n"))
      << run.out;
}

TEST_F(RomImage, SavedRegisterIsKeptWhenTheOperationStarts) {
  txptest::FlashAdapter adapter{1, 0x20};
  adapter.savedRegister = 0x1234;
  FlashMachine machine({adapter});
  ASSERT_TRUE(machine.opened());
  // Set after the machine is open and unlike the adapter's 0x1234, so the final value can come
  // only from a read made during the operation.
  SavedRegValue = 0x9999;
  RunFlash();  // no image file: refused after REG_SAVED has been read
  EXPECT_EQ(0x1234, SavedRegValue);
}

}  // namespace
