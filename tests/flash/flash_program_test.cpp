// Programming a whole image and verifying it, on the simulated machine: the
// output, the chip's contents, and the erase and bank cycles that reached the chip.
#include "flash/flash_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/operation_record.h"
#include "common/run_context.h"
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

// Tests ProgramAndVerifyFlash over a full 128 KB image, by its output, the chip's final contents
// and the cycles that reached it. RunPass puts the image in a file, hands it over through the
// global ImageFile and captures the text. RunFlags and FlashSkipUnchanged are set before it to
// choose the kind of pass. Tests that look at the traffic close the machine first and then
// recognise erases and byte programs by their command sequences, because a data byte can have the
// same value as a command.
struct PassOutcome {
  int result;
  std::string out;
};

PassOutcome RunPass(const FlashImage& file) {
  txptest::WriteBytes("image.bin", file);
  // ProgramAndVerifyFlash takes only a length and reads the image through this global, so the file
  // must be open before the call.
  ImageFile = fopen("image.bin", "rb");
  OutputCapture capture;
  int result = ProgramAndVerifyFlash(FLASH_LENGTH);
  std::string out = capture.Take();
  fclose(ImageFile);
  // Cleared so that no closed file stays reachable between passes; one test runs two passes on the
  // same machine.
  ImageFile = nullptr;
  return {result, out};
}

std::string MiscompareLine(uint32_t address, uint8_t actual, uint8_t expected) {
  char line[100];
  // %02x sets a minimum width, not a fixed one: address 0x5 prints as 05 and 0x1ABCD as 1abcd.
  snprintf(line, sizeof line,
           "Data Miscompare at Address: %02x    Actual: %02x    Expected: %02x\n", address, actual,
           expected);
  return line;
}

// Tests call this again to get the expected contents, so they rely on equal arguments giving equal
// images.
FlashImage OldBios() { return txptest::VersionedImage(7, 0x0100, "1.00"); }

FlashImage NewBios() { return txptest::VersionedImage(8, 0x9000, "1.23"); }

TEST(ProgramFlash, ProgramsVerifiesAndShowsBothVersions) {
  TempDir dir;
  // The glitch at 0x1234 takes the poll through its extra read after DQ5 in the middle of a pass,
  // which must still succeed.
  FlashMachine machine({{1, 0x6D, OldBios(), R"({"flash_dq5_glitch": ["0x1234"]})"}});
  ASSERT_TRUE(machine.opened());
  PassOutcome pass = RunPass(NewBios());
  EXPECT_EQ(FLASH_OK, pass.result);
  EXPECT_EQ(
      "\r\nCurrent version of flash BIOS at I/O Address 0300 is 1.00\r\n\n"
      "New version of flash BIOS at address 0300 will be 1.23\r\n\n"
      "\nProgramming flash at I/O Address 0300\n"
      "Verifying flash at I/O Address 0300\n"
      "Flash at I/O Address 0300 Verified Successfully\n",
      pass.out);
  EXPECT_EQ(NewBios(), machine.Flash());
}

TEST(ProgramFlash, UpdateFlagChangesOnlyTheFirstLine) {
  TempDir dir;
  FlashMachine machine({{1, 0x20}});
  ASSERT_TRUE(machine.opened());
  RunFlags |= FLAG_UPDATE_DEFAULTS;
  // Neither the chip nor the file is given a versioned image here, and the expected text has no
  // version lines.
  PassOutcome pass = RunPass(txptest::PatternImage(3));
  EXPECT_EQ(
      "\nUpdating flash at I/O Address 0300\n"
      "Verifying flash at I/O Address 0300\n"
      "Flash at I/O Address 0300 Verified Successfully\n",
      pass.out);
}

struct EraseCase {
  uint8_t deviceCode;
  // In the order of the pass, since the comparison is between whole vectors.
  std::vector<uint32_t> sectors;
};

class ProgramFlashErases : public testing::TestWithParam<EraseCase> {};

// Each sector is erased right before its first byte is programmed, and the
// upper bank is entered once in each pass, at 0x10000.
TEST_P(ProgramFlashErases, SectorBySectorWithOneBankSwitchPerPass) {
  const EraseCase& chip = GetParam();
  TempDir dir;
  FlashMachine machine({{1, chip.deviceCode, OldBios()}});
  ASSERT_TRUE(machine.opened());
  ASSERT_EQ(FLASH_OK, RunPass(NewBios()).result);
  machine.Close();
  // Two views of one recording: the raw port lines show where the bank switches fall, and the chip
  // cycles show which commands were sent.
  std::vector<std::string> trace = machine.recorder().Lines();
  std::vector<std::string> cycles = FlashCycles(machine.recorder().calls(), 0x300);

  std::vector<uint32_t> erased;
  for (size_t i = 0; i < cycles.size(); ++i) {
    unsigned address = 0;
    // sscanf returns 1 once the address is converted, even if the 30 does not follow, so the
    // ending is tested separately. The erase sequence is AA 55 80 AA 55 30, which puts 55 one
    // cycle back and 80 three back. A programmed data byte of 30 follows A0 instead and is not
    // counted.
    if (1 == sscanf(cycles[i].c_str(), "W %x 30", &address) && cycles[i].ends_with(" 30") &&
        i >= 5 && cycles[i - 1].ends_with(" 55") && cycles[i - 3].ends_with(" 80")) {
      erased.push_back(address);
      // After the erase's poll, the first byte programmed is the sector's first.
      auto setup = std::find_if(cycles.begin() + static_cast<long>(i), cycles.end(),
                                [](const std::string& c) { return c.ends_with(" A0"); });
      ASSERT_NE(cycles.end(), setup + 1);
      // The data write follows the A0 setup, and its five address digits start at position 2: "W
      // 0C000 41" gives 0x0C000.
      EXPECT_EQ(address, std::stoul((setup + 1)->substr(2, 5), nullptr, 16));
    }
  }
  EXPECT_EQ(chip.sectors, erased);

  std::vector<size_t> upperSelects;
  for (size_t i = 0; i < trace.size(); ++i) {
    if ("W 030E 0002" == trace[i]) {
      upperSelects.push_back(i);
    }
  }
  // One switch belongs to programming and one to verification. A third would mean the bank was
  // selected again within a pass.
  ASSERT_EQ(2u, upperSelects.size());
  // Programming: after the last poll read of 0x0FFFF, before the erase at 0x10000.
  EXPECT_EQ("W 0300 FFFF", trace[upperSelects[0] - 2]);
  // A chip access takes three port lines: a write to 0306, the address latch and the data. Two
  // lines before the switch is therefore the last latch of the old bank, and two lines after it
  // the first of the new one. 5555 is the erase's first unlock write, so the bank is set before
  // the command begins.
  EXPECT_EQ("W 0300 5555", trace[upperSelects[0] + 2]);
  // Verification: after the read of 0x0FFFF, before the read of 0x10000.
  EXPECT_EQ("W 0300 FFFF", trace[upperSelects[1] - 2]);
  // Address 0x10000 is latched as 0000, and the R on the next line shows that this is a
  // verification read and not a command.
  EXPECT_EQ("W 0300 0000", trace[upperSelects[1] + 2]);
  EXPECT_EQ('R', trace[upperSelects[1] + 3][0]);
}

INSTANTIATE_TEST_SUITE_P(Chips, ProgramFlashErases,
                         testing::Values(EraseCase{0x6D,
                                                   {0x00000, 0x02000, 0x03000, 0x04000, 0x08000,
                                                    0x0C000, 0x10000, 0x14000, 0x18000, 0x1C000}},
                                         EraseCase{0x20,
                                                   {0x00000, 0x04000, 0x08000, 0x0C000, 0x10000,
                                                    0x14000, 0x18000, 0x1C000}}),
                         [](const testing::TestParamInfo<EraseCase>& instance) {
                           char name[16];
                           // Test names may hold only letters, digits and underscores, so the code
                           // is printed bare: 0x6D becomes Code6D.
                           snprintf(name, sizeof name, "Code%02X", instance.param.deviceCode);
                           return std::string(name);
                         });

TEST(ProgramFlash, VerifyOnlyShowsNoVersionAndWritesNothing) {
  TempDir dir;
  FlashMachine machine({{1, 0x6D, OldBios()}});
  ASSERT_TRUE(machine.opened());
  RunFlags |= FLAG_VERIFY_ONLY;
  PassOutcome pass = RunPass(OldBios());
  machine.Close();
  EXPECT_EQ(FLASH_OK, pass.result);
  EXPECT_EQ(
      "Verifying flash at I/O Address 0300\n"
      "Flash at I/O Address 0300 Verified Successfully\n",
      pass.out);
  std::vector<std::string> cycles = FlashCycles(machine.recorder().calls(), 0x300);
  // One read for each byte and nothing more, so verifying alone does not even ask for the device
  // code.
  EXPECT_EQ(FLASH_LENGTH, cycles.size());
  EXPECT_TRUE(
      std::all_of(cycles.begin(), cycles.end(), [](const std::string& c) { return 'R' == c[0]; }));
}

TEST(ProgramFlash, MiscomparesAreListedUpTo25) {
  struct Case {
    const char* name;
    // Must be in ascending order, because the expected lines are built from the first entries and
    // the pass reports addresses as it climbs.
    std::vector<uint32_t> differences;
    size_t listed;
    bool aborted;
  };
  std::vector<uint32_t> thirty;
  std::vector<uint32_t> lastAtEnd;
  for (uint32_t i = 0; i < 30; ++i) {
    // The last of these is 0x100 + 29 * 0x1000 = 0x1D100, still inside the chip. The 25th is
    // 0x18100, where the listing stops.
    thirty.push_back(0x100 + i * 0x1000);
  }
  for (uint32_t i = 0; i < 25; ++i) {
    // Runs upward from 0x1FFFF - 24 * 0x800 = 0x13FFF to 0x1FFFF. The 25th difference is thus the
    // chip's last byte, and the abort line is expected even though nothing is left to compare.
    lastAtEnd.push_back(FLASH_LENGTH - 1 - (24 - i) * 0x800);
  }
  const std::vector<Case> cases = {
      {"one in the upper bank", {0x1ABCD}, 1, false},
      {"two digits at least", {0x00005}, 1, false},
      {"thirty", thirty, 25, true},
      {"exactly 25, the last at the end", lastAtEnd, 25, true},
  };
  for (const Case& test : cases) {
    TempDir dir;
    FlashImage file = txptest::PatternImage(5);
    FlashImage flash = file;
    for (uint32_t address : test.differences) {
      // Inverting every bit ensures a difference, whatever the pattern holds at that address.
      flash[address] = static_cast<uint8_t>(~file[address]);
    }
    FlashMachine machine({{1, 0x20, flash}});
    ASSERT_TRUE(machine.opened());
    RunFlags |= FLAG_VERIFY_ONLY;
    PassOutcome pass = RunPass(file);
    std::string expected = "Verifying flash at I/O Address 0300\n";
    for (size_t i = 0; i < test.listed; ++i) {
      uint32_t address = test.differences[i];
      expected += MiscompareLine(address, flash[address], file[address]);
    }
    expected += "Error Verifying Flash at I/O Address 0300\n";
    if (test.aborted) {
      expected += "Verify aborted \n";
    }
    EXPECT_EQ(FLASH_MISCOMPARE, pass.result) << test.name;
    EXPECT_EQ(expected, pass.out) << test.name;
  }
}

TEST(ProgramFlash, QuietPrintsNothingAndResultsStayTheSame) {
  TempDir dir;
  FlashImage file = NewBios();
  FlashMachine machine({{1, 0x6D, OldBios()}});
  ASSERT_TRUE(machine.opened());
  RunFlags |= FLAG_QUIET;
  PassOutcome programmed = RunPass(file);
  EXPECT_EQ(FLASH_OK, programmed.result);
  EXPECT_EQ("", programmed.out);
  EXPECT_EQ(file, machine.Flash());
  // Added to the quiet flag, which is still set, so the second pass verifies silently.
  RunFlags |= FLAG_VERIFY_ONLY;
  // Only the file changes. The chip keeps the image just programmed, which leaves exactly one
  // difference to find.
  file[0x1ABCD] ^= 0x01;
  PassOutcome verified = RunPass(file);
  EXPECT_EQ(FLASH_MISCOMPARE, verified.result);
  EXPECT_EQ("", verified.out);
}

// 0xFF is what the data lines read when no chip drives them: nothing is erased.
TEST(ProgramFlash, DeviceCodeFFIsRefusedBeforeAnyErase) {
  TempDir dir;
  FlashMachine machine({{1, 0xFF, OldBios()}});
  ASSERT_TRUE(machine.opened());
  PassOutcome pass = RunPass(NewBios());
  EXPECT_EQ(FLASH_NO_DEVICE, pass.result);
  // The version lines come before the device code is checked, while the "Programming flash" line
  // comes only after it, so the text ends here.
  EXPECT_TRUE(pass.out.ends_with("New version of flash BIOS at address 0300 will be 1.23\r\n\n"))
      << pass.out;
  machine.Close();
  EXPECT_EQ(OldBios(), machine.Flash());
  std::vector<std::string> cycles = FlashCycles(machine.recorder().calls(), 0x300);
  // The last four cycles are the autoselect sequence and the code's read. Nothing follows them,
  // neither an erase nor a reset.
  EXPECT_EQ((std::vector<std::string>{"W 05555 AA", "W 02AAA 55", "W 05555 90", "R 00001 FF"}),
            std::vector<std::string>(cycles.end() - 4, cycles.end()));
}

// A failing erase or program ends the pass where it happened: everything
// before holds the new image, the failing sector's rest stays erased (or, if
// its erase never ended, old), everything after is the old BIOS.
TEST(ProgramFlash, FailureStopsThePassWhereItHappenedWithAMessage) {
  struct Case {
    const char* name;
    const char* faults;
    FlashResult result;
    const char* message;
    // With 0x8000 in both fields the erased range is empty: the failed erase left its sector old.
    // In the second case 0x12345 to 0x13FFF stay at 0xFF, because their sector was erased but not
    // filled.
    uint32_t programmedTo;  // [0, programmedTo) holds the new image
    uint32_t erasedTo;      // [programmedTo, erasedTo) is erased, the rest is old
  };
  const Case cases[] = {
      {"erase of the sector at 0x8000", R"({"flash_erase_fail": ["0x9ABC"]})", FLASH_ERASE_FAILED,
       "\nError Erasing Flash at I/O Address 0300\n", 0x8000, 0x8000},
      {"program of 0x12345", R"({"flash_program_fail": ["0x12345"]})", FLASH_PROGRAM_FAILED,
       "\nError Programming Flash at I/O Address 0300\n", 0x12345, 0x14000},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TempDir dir;
    FlashImage old = OldBios();
    FlashMachine machine({{1, 0x20, old, test.faults}});
    ASSERT_TRUE(machine.opened());
    FlashImage file = NewBios();
    PassOutcome pass = RunPass(file);
    EXPECT_EQ(test.result, pass.result);
    // The error follows the "Programming" line directly, so no verification was started.
    EXPECT_TRUE(
        pass.out.ends_with(std::string("\nProgramming flash at I/O Address 0300\n") + test.message))
        << pass.out;
    FlashImage flash = machine.Flash();
    // This range and the two below meet end to end and cover the whole chip, so no byte goes
    // unchecked.
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + test.programmedTo, flash.begin()));
    EXPECT_TRUE(std::all_of(flash.begin() + test.programmedTo, flash.begin() + test.erasedTo,
                            [](uint8_t byte) { return 0xFF == byte; }));
    EXPECT_TRUE(std::equal(old.begin() + test.erasedTo, old.end(), flash.begin() + test.erasedTo));
  }
}

// The sector addresses of the erase confirm cycles, and the count of byte
// program commands, among the flash cycles of a pass.
struct PassWork {
  std::vector<uint32_t> erased;
  size_t programmed = 0;
};

PassWork WorkDone(const std::vector<std::string>& cycles) {
  PassWork work;
  for (size_t i = 3; i < cycles.size(); ++i) {
    // Each command byte counted here comes right after the AA 55 unlock pair. This keeps out data
    // of the same value: in AA 55 A0 A0 the first A0 is the command, and the second, which follows
    // A0 and not 55, is the byte written.
    bool afterUnlock = cycles[i - 1].ends_with(" 55") && cycles[i - 2].ends_with(" AA");
    if (afterUnlock && cycles[i].ends_with(" A0")) {
      ++work.programmed;
    } else if (i >= 5 && afterUnlock && cycles[i].ends_with(" 30") &&
               cycles[i - 3].ends_with(" 80")) {
      work.erased.push_back(static_cast<uint32_t>(std::stoul(cycles[i].substr(2, 5), nullptr, 16)));
    }
  }
  return work;
}

size_t ProgrammedBytesOf(const FlashImage& image, uint32_t from, uint32_t to) {
  // Erasing leaves 0xFF, so a byte that is 0xFF in the image needs no program command.
  return static_cast<size_t>(
      std::count_if(image.begin() + from, image.begin() + to, [](uint8_t b) { return 0xFF != b; }));
}

struct SkipCase {
  const char* name;
  uint8_t deviceCode;
  std::vector<uint32_t> differing;  // chip bytes that differ from the image (none: equal)
  bool chipErased;                  // the chip starts erased instead
  std::vector<uint32_t> erased;     // the sectors the pass erases
};

// Sectors as the chip of each code has them: [start, end).
std::vector<std::pair<uint32_t, uint32_t>> Sectors(uint8_t deviceCode) {
  std::vector<uint32_t> starts = {0x00000, 0x04000, 0x08000, 0x0C000,
                                  0x10000, 0x14000, 0x18000, 0x1C000};
  if (0x6D == deviceCode) {
    // Inserting after the first start splits the lower 16 KB into 0x0000, 0x2000 and 0x3000 and
    // keeps the list ascending, which the end calculation below needs.
    starts.insert(starts.begin() + 1, {0x02000, 0x03000});
  }
  std::vector<std::pair<uint32_t, uint32_t>> sectors;
  for (size_t i = 0; i < starts.size(); ++i) {
    // A sector ends where the next begins, and the last one ends at FLASH_LENGTH: 0x1C000 is
    // paired with 0x20000.
    sectors.emplace_back(starts[i], i + 1 < starts.size() ? starts[i + 1] : FLASH_LENGTH);
  }
  return sectors;
}

// These are the starts that Sectors gives for code 0x6D. The test matches erased addresses against
// those starts, so the two lists must agree.
const std::vector<uint32_t> ALL_BOOT_SECTORS = {0x00000, 0x02000, 0x03000, 0x04000, 0x08000,
                                                0x0C000, 0x10000, 0x14000, 0x18000, 0x1C000};
const std::vector<uint32_t> ALL_UNIFORM_SECTORS = {0x00000, 0x04000, 0x08000, 0x0C000,
                                                   0x10000, 0x14000, 0x18000, 0x1C000};

// googletest finds this overload through the namespace of SkipCase and prints the name in place of
// the object's raw bytes.
void PrintTo(const SkipCase& test, std::ostream* out) { *out << test.name; }

class SkipUnchanged : public testing::TestWithParam<SkipCase> {};

// Only the sectors that differ are erased, and in them only the bytes the
// image does not leave at 0xFF are programmed; the chip then holds the image.
TEST_P(SkipUnchanged, ErasesAndProgramsOnlyWhatDiffers) {
  const SkipCase& test = GetParam();
  TempDir dir;
  // Runs of 0xFF in the image, one across the boot sector's end and one
  // filling the second parameter sector's first half.
  FlashImage image = NewBios();
  std::fill(image.begin() + 0x1800, image.begin() + 0x2400, 0xFF);
  std::fill(image.begin() + 0x3000, image.begin() + 0x3800, 0xFF);
  FlashImage chip = test.chipErased ? FlashImage(FLASH_LENGTH, 0xFF) : image;
  for (uint32_t address : test.differing) {
    chip[address] ^= 0x01;
  }
  FlashMachine machine({{1, test.deviceCode, chip}});
  ASSERT_TRUE(machine.opened());
  CurrentRun->flashSkipUnchanged = true;
  EXPECT_EQ(FLASH_OK, RunPass(image).result);
  machine.Close();
  PassWork work = WorkDone(FlashCycles(machine.recorder().calls(), 0x300));
  EXPECT_EQ(test.erased, work.erased);
  size_t expectedPrograms = 0;
  for (const auto& [start, end] : Sectors(test.deviceCode)) {
    if (std::find(test.erased.begin(), test.erased.end(), start) != test.erased.end()) {
      expectedPrograms += ProgrammedBytesOf(image, start, end);
    }
  }
  EXPECT_EQ(expectedPrograms, work.programmed);
  EXPECT_TRUE(image == machine.Flash());
}

INSTANTIATE_TEST_SUITE_P(
    Chips, SkipUnchanged,
    testing::Values(
        SkipCase{"Code6DEqual", 0x6D, {}, false, {}}, SkipCase{"Code20Equal", 0x20, {}, false, {}},
        SkipCase{"Code6DFirst", 0x6D, {0x00000}, false, {0x00000}},
        SkipCase{"Code20First", 0x20, {0x00000}, false, {0x00000}},
        // The boot sector's last byte, and each parameter sector's last.
        SkipCase{"Code6DBootSectors", 0x6D, {0x01FFF, 0x02FFF}, false, {0x00000, 0x02000}},
        SkipCase{"Code6DSecondParameterSector", 0x6D, {0x03FFF}, false, {0x03000}},
        SkipCase{"Code20BootSectorAddresses", 0x20, {0x01FFF, 0x03FFF}, false, {0x00000}},
        SkipCase{"Code6DLast", 0x6D, {0x1FFFF}, false, {0x1C000}},
        SkipCase{"Code20Last", 0x20, {0x1FFFF}, false, {0x1C000}},
        // Either side of the bank boundary.
        SkipCase{"Code6DBankBoundary", 0x6D, {0x0FFFF, 0x10000}, false, {0x0C000, 0x10000}},
        SkipCase{"Code20UpperBankFirst", 0x20, {0x10000}, false, {0x10000}},
        SkipCase{"Code6DAllDiffer",
                 0x6D,
                 {0x00000, 0x02000, 0x03000, 0x04000, 0x08000, 0x0C000, 0x10000, 0x14000, 0x18000,
                  0x1C000},
                 false,
                 ALL_BOOT_SECTORS},
        SkipCase{"Code6DErasedChip", 0x6D, {}, true, ALL_BOOT_SECTORS},
        SkipCase{"Code20ErasedChip", 0x20, {}, true, ALL_UNIFORM_SECTORS}),
    [](const testing::TestParamInfo<SkipCase>& instance) {
      // The name becomes part of the test's name, so each case needs a different one made of
      // letters and digits.
      return std::string(instance.param.name);
    });

// Sectors left alone count among the chip's sectors: the erase that fails
// after three of them is named as the boot-sector chip's fourth sector, with
// the mask of a 16 KB sector.
TEST(SkipUnchanged, FailedEraseIsNamedByItsPlaceAmongTheChipsSectors) {
  TempDir dir;
  FlashImage chip = NewBios();
  chip[0x04000] ^= 0x01;
  FlashMachine machine({{1, 0x6D, chip, R"({"flash_erase_fail": ["0x4000"]})"}});
  ASSERT_TRUE(machine.opened());
  CurrentRun->flashSkipUnchanged = true;
  RecordStart(false);
  EXPECT_EQ(FLASH_ERASE_FAILED, RunPass(NewBios()).result);
  RecordStop();
  EXPECT_EQ(FAILURE_ERASE_FAILED, CurrentRecord().failure.code);
  EXPECT_EQ(3, CurrentRecord().failure.sector);
  EXPECT_EQ(0x4000, CurrentRecord().failure.address);
  EXPECT_EQ(3U, CurrentRecord().flashSectorsSkipped);
  EXPECT_EQ(0U, CurrentRecord().flashSectorsErased);
  EXPECT_EQ(0x1C000U, SectorAddressMask);
  machine.Close();
  EXPECT_EQ(std::vector<uint32_t>{0x04000},
            WorkDone(FlashCycles(machine.recorder().calls(), 0x300)).erased);
}

// What is printed, and the verification, are those of a full pass.
TEST(SkipUnchanged, PrintsWhatAFullPassPrints) {
  std::string outputs[2];
  for (bool skip : {false, true}) {
    TempDir dir;
    FlashImage chip = NewBios();
    chip[0x12345] ^= 0x80;
    FlashMachine machine({{1, 0x6D, chip}});
    ASSERT_TRUE(machine.opened());
    CurrentRun->flashSkipUnchanged = skip;
    PassOutcome pass = RunPass(NewBios());
    EXPECT_EQ(FLASH_OK, pass.result);
    outputs[skip ? 1 : 0] = pass.out;
  }
  EXPECT_EQ(outputs[0], outputs[1]);
}

}  // namespace
