// The BIOS defaults update on the simulated machine: the copy in flash.tmp,
// the search for the defaults block, the NOVRAM written first, and what the
// update leaves when it fails.
#include "control/bios_update.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "adapter/platform.h"
#include "adapter/platform_seam.h"
#include "common/dos_file.h"
#include "flash/kept_image_record.h"
#include "flash/flash_chip.h"
#include "program_state.h"
#include "run_flags.h"
#include "support/flash_helpers.h"
#include "support/nvram_helpers.h"

namespace {

using txptest::FlashImage;
using txptest::FlashMachine;
using txptest::OutputCapture;
using txptest::TempDir;
using txptest::VersionAndPassLines;

struct Outcome {
  BiosUpdateResult result;
  std::string out;
};

// The update as the dispatcher runs it, up to its end: flash.tmp is claimed,
// then left on the disk for the test to look at.
Outcome RunUpdate() {
  OutputCapture capture;
  KeptImage kept = NO_KEPT_IMAGE;
  if (!ClaimKeptImage(&kept)) {
    return {{STATUS_FAILED, false}, capture.Take()};
  }
  BiosUpdateResult result = RunBiosUpdate(&kept);
  ReleaseKeptImage(&kept);
  return {result, capture.Take()};
}

FlashImage Bios(uint8_t seed, const char* version) {
  return txptest::VersionedImage(seed, 0x0200, version);
}

TEST(BiosUpdate, UnopenableCopyIsNamed) {
  TempDir dir;
  FlashMachine machine({{1, 0x20}});
  ASSERT_TRUE(machine.opened());
  std::filesystem::create_directory("flash.tmp");
  RunFlags |= FLAG_UPDATE_DEFAULTS;
  Outcome run = RunUpdate();
  EXPECT_EQ(STATUS_FAILED, run.result.status);
  EXPECT_EQ("\nError trying to open flash.tmp\n", run.out);
  EXPECT_TRUE(std::filesystem::is_directory("flash.tmp"));
}

// A generation-1 adapter whose flash holds a BIOS and whose NOVRAM holds a
// valid image with a serial number and the second-chip mark.
class BiosUpdateOnAdapter : public testing::Test {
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

TEST_F(BiosUpdateOnAdapter, PatchesTheBlockAndProgramsTheCopy) {
  FlashImage flash = Bios(3, "1.00");
  txptest::PutDefaultsBlock(&flash, 0x0C001, 1);
  auto machine = Machine(flash);
  ASSERT_TRUE(machine->opened());
  Outcome update = RunUpdate();
  EXPECT_EQ(STATUS_OK, update.result.status);
  EXPECT_EQ(
      "\r\nPrograming NOVRAM at Address 0300\n\r"
      "\r\nNOVRAM at Address 0300 Loaded Successfully\n\r" +
          VersionAndPassLines("1.00", "1.00", "Updating"),
      update.out);
  FlashImage expected = txptest::WithSmallLayoutBlock(flash, 0x0C001);
  EXPECT_EQ(expected, machine->Flash());
  EXPECT_EQ(expected, txptest::KeptImageBytes("flash.tmp"));
  // The NOVRAM got the new layout with the serial number and mark it held.
  std::vector<uint8_t> novram = machine->Nvram();
  EXPECT_EQ(0x39, novram[0x18]);
  EXPECT_EQ(0x30, novram[0x19]);
  EXPECT_EQ(1, novram[0x13]);
  EXPECT_EQ(90, novram[6]);
  EXPECT_FALSE(update.result.imageMustBeKept);
  EXPECT_EQ(nullptr, ImageFile);
}

// Where the search finds the block, if anywhere: only at odd offsets, a unit
// that failed is never looked at again, the copy's end stops it, and a block
// whose 256 bytes would run past the flash is not taken.
TEST_F(BiosUpdateOnAdapter, SearchFindsOnlyWholeBlocksAtOddOffsets) {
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
    Outcome update = RunUpdate();
    FlashImage expected = flash;
    if (0 != test.found) {
      EXPECT_EQ(STATUS_OK, update.result.status) << test.name;
      expected = txptest::WithSmallLayoutBlock(expected, test.found);
    } else {
      EXPECT_EQ(STATUS_FAILED, update.result.status) << test.name;
      EXPECT_EQ("\nNo NOVRAM defaults block found in the flash BIOS at I/O Address 0300\n",
                update.out)
          << test.name;
      EXPECT_EQ(nvram_, machine->Nvram()) << test.name;
    }
    EXPECT_EQ(expected, machine->Flash()) << test.name;
  }
}

TEST_F(BiosUpdateOnAdapter, NoBlockTouchesNeitherNovramNorFlash) {
  auto machine = Machine(Bios(5, "1.00"), "{}");
  ASSERT_TRUE(machine->opened());
  EXPECT_EQ(STATUS_FAILED, RunUpdate().result.status);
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

TEST_F(BiosUpdateOnAdapter, FailedNovramProgrammingLeavesTheFlash) {
  FlashImage flash = Bios(6, "1.00");
  txptest::PutDefaultsBlock(&flash, 0x0C001, 1);
  std::filesystem::remove("nvramfc.dat");
  auto machine = Machine(flash);
  ASSERT_TRUE(machine->opened());
  Outcome update = RunUpdate();
  EXPECT_EQ(STATUS_FAILED, update.result.status);
  EXPECT_EQ("\r\nPrograming NOVRAM at Address 0300\n\r\nError trying to open nvramfc.dat\n",
            update.out);
  EXPECT_EQ(flash, machine->Flash());
  EXPECT_FALSE(update.result.imageMustBeKept);
  EXPECT_EQ(nullptr, ImageFile);
}

// Between the machine and the program: at the first sector-erase confirm,
// flash.tmp is overwritten, as by someone who can write it while the pass runs.
class TamperAtFirstErase : public txp::Backend {
 public:
  explicit TamperAtFirstErase(txp::Backend& machine) : machine_(machine) {}
  txp::PciFindAnswer FindDevice(uint16_t deviceId, uint16_t vendorId, uint16_t index) override {
    return machine_.FindDevice(deviceId, vendorId, index);
  }
  txp::PciConfigAnswer ReadConfigWord(uint8_t bus, uint8_t deviceFunction,
                                      uint16_t offset) override {
    return machine_.ReadConfigWord(bus, deviceFunction, offset);
  }
  uint16_t PortRead16(uint16_t port) override { return machine_.PortRead16(port); }
  void PortWrite16(uint16_t port, uint16_t value) override {
    if (!tampered_ && 0x302 == port && 0x30 == value) {
      tampered_ = true;
      txptest::WriteBytes("flash.tmp", FlashImage(FLASH_LENGTH, 0x00));
    }
    machine_.PortWrite16(port, value);
  }
  void Delay(uint32_t microseconds) override { machine_.Delay(microseconds); }
  bool tampered() const { return tampered_; }

 private:
  txp::Backend& machine_;
  bool tampered_ = false;
};

TEST_F(BiosUpdateOnAdapter, CopyChangedOnTheDiskDuringThePassNeverReachesTheChip) {
  FlashImage flash = Bios(9, "1.00");
  txptest::PutDefaultsBlock(&flash, 0x0C001, 1);
  auto machine = Machine(flash);
  ASSERT_TRUE(machine->opened());
  TamperAtFirstErase tamper(machine->recorder());
  txp::InstallPlatformBackend(&tamper, "tampered");
  ASSERT_TRUE(PlatformOpen());
  Outcome update = RunUpdate();
  ASSERT_TRUE(tamper.tampered());
  EXPECT_EQ(STATUS_OK, update.result.status) << update.out;
  FlashImage expected = txptest::WithSmallLayoutBlock(flash, 0x0C001);
  EXPECT_EQ(expected, machine->Flash());
}

TEST_F(BiosUpdateOnAdapter, FailureAfterTheFlashWasTouchedKeepsTheImage) {
  FlashImage flash = Bios(7, "1.00");
  txptest::PutDefaultsBlock(&flash, 0x0C001, 1);
  auto machine = Machine(flash, R"({"flash_program_fail": ["0x00010"]})");
  ASSERT_TRUE(machine->opened());
  Outcome update = RunUpdate();
  EXPECT_EQ(STATUS_FAILED, update.result.status);
  EXPECT_TRUE(update.result.imageMustBeKept);
  std::vector<uint8_t> kept = txptest::ReadBytes("flash.tmp");
  ASSERT_EQ(FLASH_LENGTH + KEPT_RECORD_LENGTH, kept.size());
  FlashImage patched(kept.begin(), kept.begin() + FLASH_LENGTH);
  std::vector<uint8_t> block = txptest::SmallLayoutBlock();
  EXPECT_TRUE(std::equal(block.begin(), block.end(), patched.begin() + 0x0C001));
  // The line after the image names the adapter it was read from.
  KeptImageRecord record{};
  ASSERT_TRUE(ParseKeptRecord(kept.data() + FLASH_LENGTH, KEPT_RECORD_LENGTH, &record));
  EXPECT_TRUE(record.patched);
  EXPECT_TRUE(KeptRecordMatches(record, patched.data()));
  EXPECT_EQ(0x300, record.adapter.ioBase);
  EXPECT_EQ(GENERATION_1, record.adapter.generation);
}

// A copy that cannot be written (here a stream open only for reading, as a
// disk that refuses every write) is reported once the NOVRAM has been
// written, and the flash is not touched.
TEST_F(BiosUpdateOnAdapter, CopyThatCannotBeWrittenIsReported) {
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
  EXPECT_EQ(flash, txptest::KeptImageBytes("flash.tmp"));
}

}  // namespace
