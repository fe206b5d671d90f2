// The flash operations' files on the simulated machine: dumps, the BIOS
// defaults update through flash.tmp, and the ROM images.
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
#include "support/nvram_helpers.h"

namespace {

using txptest::FlashCycles;
using txptest::FlashImage;
using txptest::FlashMachine;
using txptest::OutputCapture;
using txptest::TempDir;

struct Outcome {
  uint16_t result;
  std::string out;
};

Outcome RunFlash() {
  OutputCapture capture;
  uint16_t result = RunFlashOperation();
  return {result, capture.Take()};
}

FlashImage Bios(uint8_t seed, const char* version) {
  FlashImage image = txptest::PatternImage(seed);
  txptest::PutVersionMarker(&image, 0x0200, version);
  return image;
}

size_t DataPortCycles(const FlashMachine& machine) {
  return FlashCycles(machine.recorder().calls(), 0x300).size();
}

std::string VersionAndPassLines(const char* current, const char* next, const char* verb) {
  return std::string("\r\nCurrent version of flash BIOS at I/O Address 0300 is ") + current +
         "\r\n\nNew version of flash BIOS at address 0300 will be " + next + "\r\n\n\n" + verb +
         " flash at I/O Address 0300\nVerifying flash at I/O Address 0300\n"
         "Flash at I/O Address 0300 Verified Successfully\n";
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
    EXPECT_EQ(flash, txptest::ReadBytes(2 == generation ? "nx46rom.sav" : "nx4xrom.sav"));
    EXPECT_EQ(flash, machine.Flash());
    EXPECT_EQ(nullptr, ImageFile);
  }
}

TEST(FlashDump, FullDiskPrintsTheSpaceLinesAndLeavesThePartialFile) {
  TempDir dir;
  FlashImage flash = Bios(2, "1.00");
  FlashMachine machine({{1, 0x20, flash}});
  ASSERT_TRUE(machine.opened());
  RunFlags |= FLAG_SAVE_FLASH;
  constexpr rlim_t LIMIT = 70000;
  rlimit old{};
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
  rlimit small = old;
  small.rlim_cur = LIMIT;
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  OutputCapture capture;  // its file is made, and stays small, under the limit
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  uint16_t result = RunFlashOperation();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(STATUS_FAILED, result);
  EXPECT_EQ(
      "\nERROR: Not enought space on disk. You need at least\n"
      "         131072 bytes available for Update operation\n",
      capture.Take());
  EXPECT_EQ(nullptr, ImageFile);
  std::vector<uint8_t> partial = txptest::ReadBytes("nx4xrom.sav");
  EXPECT_EQ(LIMIT, partial.size());
  EXPECT_TRUE(std::equal(partial.begin(), partial.end(), flash.begin()));
}

TEST(FlashDump, UnopenableFilesAreNamed) {
  struct Case {
    uint16_t flags;
    int generation;
    const char* file;
  };
  for (const Case& test :
       {Case{FLAG_SAVE_FLASH, 1, "nx4xrom.sav"}, Case{FLAG_SAVE_FLASH, 2, "nx46rom.sav"},
        Case{FLAG_UPDATE_DEFAULTS, 1, "flash.tmp"}}) {
    TempDir dir;
    FlashMachine machine({{test.generation, 0x20}});
    ASSERT_TRUE(machine.opened());
    std::filesystem::create_directory(test.file);
    RunFlags |= test.flags;
    Outcome run = RunFlash();
    EXPECT_EQ(STATUS_FAILED, run.result);
    EXPECT_EQ(std::string("\nError trying to open ") + test.file + "\n", run.out);
  }
}

// A generation-1 adapter whose flash holds a BIOS and whose NOVRAM holds a
// valid image with a serial number and the second-chip mark.
class FlashUpdate : public testing::Test {
 protected:
  void SetUp() override { txptest::WriteSmallLayoutFiles(); }

  std::unique_ptr<FlashMachine> Machine(const FlashImage& flash, const char* faults = "{}") {
    auto machine = std::make_unique<FlashMachine>(
        std::vector<txptest::FlashAdapter>{{1, 0x20, flash, faults, nvram_}});
    RunFlags = FLAG_UPDATE_DEFAULTS;
    DefinitionFile = OpenDosFile("nvramfc.def", "r");
    return machine;
  }

  TempDir dir_;
  std::vector<uint8_t> nvram_ = txptest::ValidNvram(12345, 1);
};

TEST_F(FlashUpdate, PatchesTheBlockAndProgramsTheCopy) {
  FlashImage flash = Bios(3, "1.00");
  txptest::PutDefaultsBlock(&flash, 0x0C001, 1);
  auto machine = Machine(flash);
  ASSERT_TRUE(machine->opened());
  Outcome update = RunFlash();
  EXPECT_EQ(STATUS_OK, update.result);
  EXPECT_EQ(
      "\r\nPrograming NOVRAM at Address 0300\n\r"
      "\r\nNOVRAM at Address 0300 Loaded Successfully\n\r" +
          VersionAndPassLines("1.00", "1.00", "Updating"),
      update.out);
  FlashImage expected = flash;
  std::vector<uint8_t> block = txptest::SmallLayoutBlock();
  std::copy(block.begin(), block.end(), expected.begin() + 0x0C001);
  EXPECT_EQ(expected, machine->Flash());
  EXPECT_EQ(expected, txptest::ReadBytes("flash.tmp"));
  // The NOVRAM got the new layout with the serial number and mark it held.
  std::vector<uint8_t> novram = machine->Nvram();
  EXPECT_EQ(0x39, novram[0x18]);
  EXPECT_EQ(0x30, novram[0x19]);
  EXPECT_EQ(1, novram[0x13]);
  EXPECT_EQ(90, novram[6]);
  EXPECT_FALSE(UpdateImageMustBeKept);
  EXPECT_EQ(nullptr, ImageFile);
}

// Where the search finds the block, if anywhere: only at odd offsets, a unit
// that failed is never looked at again, the copy's end stops it, and a block
// whose 256 bytes would run past the flash is not taken.
TEST_F(FlashUpdate, SearchFindsOnlyWholeBlocksAtOddOffsets) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, std::string>> bytes;
    uint32_t found;  // 0: not found
  };
  const std::string v1("\x01\x00", 2);
  const std::vector<Case> cases = {
      {"odd offset, version 2", {{0x0C001, "TXP " + std::string("\x02\x00", 2)}}, 0x0C001},
      {"even offset", {{0x0C000, "TXP " + v1}}, 0},
      {"version 3 passed over",
       {{0x0C001, "TXP " + std::string("\x03\x00", 2) + "TXP " + v1}},
       0x0C007},
      {"signature inside a failed attempt", {{0x0C001, "TXTXP " + v1}}, 0},
      {"version cut off by the end", {{0x1FFFB, "TXP \x01"}}, 0},
      {"last block that fits", {{0x1FEFF, "TXP " + v1}}, 0x1FEFF},
      {"block one byte past the end", {{0x1FF01, "TXP " + v1}}, 0},
      {"block at 0x1FFF9", {{0x1FFF9, "TXP " + v1}}, 0},
  };
  for (const Case& test : cases) {
    TempDir dir;
    txptest::WriteSmallLayoutFiles();
    FlashImage flash = Bios(4, "1.00");
    for (const auto& [offset, text] : test.bytes) {
      std::copy(text.begin(), text.end(), flash.begin() + offset);
    }
    auto machine = Machine(flash);
    ASSERT_TRUE(machine->opened()) << test.name;
    Outcome update = RunFlash();
    FlashImage expected = flash;
    if (0 != test.found) {
      EXPECT_EQ(STATUS_OK, update.result) << test.name;
      std::vector<uint8_t> block = txptest::SmallLayoutBlock();
      std::copy(block.begin(), block.end(), expected.begin() + test.found);
    } else {
      EXPECT_EQ(STATUS_FAILED, update.result) << test.name;
      EXPECT_EQ("\nNo NOVRAM defaults block found in the flash BIOS at I/O Address 0300\n",
                update.out)
          << test.name;
      EXPECT_EQ(nvram_, machine->Nvram()) << test.name;
    }
    EXPECT_EQ(expected, machine->Flash()) << test.name;
  }
}

TEST_F(FlashUpdate, NoBlockTouchesNeitherNovramNorFlash) {
  auto machine = Machine(Bios(5, "1.00"), "{}");
  ASSERT_TRUE(machine->opened());
  EXPECT_EQ(STATUS_FAILED, RunFlash().result);
  machine->Close();
  std::vector<std::string> trace = machine->recorder().Lines();
  for (const std::string& line : trace) {
    ASSERT_FALSE(line.starts_with("W 0302")) << "a flash write";
  }
  // The NOVRAM was not read: its DO line was never sampled, nor SK or DI moved.
  for (const std::string& line : trace) {
    ASSERT_FALSE(line.starts_with("R 030E")) << line;
    if (line.starts_with("W 030E")) {
      ASSERT_TRUE("W 030E 0000" == line || "W 030E 0002" == line) << line;
    }
  }
}

TEST_F(FlashUpdate, FailedNovramProgrammingLeavesTheFlash) {
  FlashImage flash = Bios(6, "1.00");
  txptest::PutDefaultsBlock(&flash, 0x0C001, 1);
  std::filesystem::remove("nvramfc.dat");
  auto machine = Machine(flash);
  ASSERT_TRUE(machine->opened());
  Outcome update = RunFlash();
  EXPECT_EQ(STATUS_FAILED, update.result);
  EXPECT_EQ("\r\nPrograming NOVRAM at Address 0300\n\r\nError trying to open nvramfc.dat\n",
            update.out);
  EXPECT_EQ(flash, machine->Flash());
  EXPECT_FALSE(UpdateImageMustBeKept);
  EXPECT_EQ(nullptr, ImageFile);
}

TEST_F(FlashUpdate, FailureAfterTheFlashWasTouchedKeepsTheImage) {
  FlashImage flash = Bios(7, "1.00");
  txptest::PutDefaultsBlock(&flash, 0x0C001, 1);
  auto machine = Machine(flash, R"({"flash_program_fail": ["0x00010"]})");
  ASSERT_TRUE(machine->opened());
  EXPECT_EQ(STATUS_FAILED, RunFlash().result);
  EXPECT_TRUE(UpdateImageMustBeKept);
  FlashImage patched = txptest::ReadBytes("flash.tmp");
  ASSERT_EQ(FLASH_LENGTH, patched.size());
  std::vector<uint8_t> block = txptest::SmallLayoutBlock();
  EXPECT_TRUE(std::equal(block.begin(), block.end(), patched.begin() + 0x0C001));
}

// A copy that cannot be written (here a stream open only for reading, as a
// disk that refuses every write) is reported once the NOVRAM has been
// written, and the flash is not touched.
TEST_F(FlashUpdate, CopyThatCannotBeWrittenIsReported) {
  FlashImage flash = Bios(8, "1.00");
  txptest::PutDefaultsBlock(&flash, 0x0C001, 1);
  auto machine = Machine(flash);
  ASSERT_TRUE(machine->opened());
  txptest::WriteBytes("flash.tmp", flash);
  ImageFile = fopen("flash.tmp", "rb");
  ASSERT_NE(nullptr, ImageFile);
  OutputCapture capture;
  uint16_t result = PatchDefaultsBlock(0x0C001);
  std::string out = capture.Take();
  EXPECT_EQ(STATUS_FAILED, result);
  EXPECT_EQ(
      "\r\nPrograming NOVRAM at Address 0300\n\r"
      "\r\nNOVRAM at Address 0300 Loaded Successfully\n\r"
      "Error Writing File FLASH.TMP!",
      out);
  EXPECT_EQ(90, machine->Nvram()[6]) << "the NOVRAM was written first";
  EXPECT_EQ(flash, machine->Flash());
  EXPECT_EQ(flash, txptest::ReadBytes("flash.tmp"));
}

class RomImage : public testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(RomImage, EachGenerationHasItsFileAndSlashOReplacesOnlyTheFirst) {
  FlashImage gen1 = Bios(8, "1.05");
  FlashImage gen2 = Bios(9, "2.05");
  FlashImage longer = gen1;
  longer.resize(FLASH_LENGTH + 10, 0x00);  // a longer file is read for its first 131,072 bytes
  txptest::WriteBytes("custom.bin", longer);
  txptest::WriteBytes("nx45rom.bin", Bios(10, "0.99"));
  txptest::WriteBytes("nx46rom.bin", gen2);
  FlashMachine machine({{1, 0x6D, Bios(11, "1.00")}, {2, 0x20, Bios(12, "2.00")}});
  ASSERT_TRUE(machine.opened());
  strcpy(RomFileNameGen1, "custom.bin");
  Outcome first = RunFlash();
  EXPECT_EQ(STATUS_OK, first.result);
  EXPECT_EQ(VersionAndPassLines("1.00", "1.05", "Programming"), first.out);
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
    TempDir dir;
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
    EXPECT_EQ(0u, DataPortCycles(machine)) << test.name;
    EXPECT_EQ(nullptr, ImageFile) << test.name;
  }
}

TEST_F(RomImage, VerificationDifferenceAfterProgrammingFails) {
  // The chip ignores program and erase; the one difference is in a bit other
  // than DQ7, so every poll ends and only the comparison notices.
  FlashImage image = Bios(15, "1.05");
  for (uint32_t sector = 0; sector < FLASH_LENGTH; sector += 0x4000) {
    image[sector] |= 0x80;  // what the erase polls expect to read
  }
  FlashImage flash = image;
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
  SavedRegValue = 0x9999;
  RunFlash();  // no image file: refused after REG_SAVED has been read
  EXPECT_EQ(0x1234, SavedRegValue);
}

}  // namespace
