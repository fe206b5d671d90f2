// Serial-number entry, the keep-serial step, the dual-chip mark and the display.
#include "novram/serial_number.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "novram/nvram_image.h"
#include "program_state.h"
#include "run_flags.h"
#include "support/nvram_helpers.h"
#include "support/test_support.h"

namespace {

using txptest::NvramCells;
using txptest::NvramMachine;
using txptest::OutputCapture;

// Exercises the path of a serial number from a typed line to the adapter's NOVRAM and back to the
// screen. PromptSerialNumber turns a line into the global SerialNumber and, under the dual test,
// marks the second chip in NvramImage; KeepSerialFromNvram instead takes number and mark from the
// chip; ShowSerialNumber prints what the chip holds. The number is the letter's place in the
// alphabet, from 0, times 100000 plus the five digits, so z99999 is 2599999. RunFlags,
// SerialNumber, status and NvramImage are shared globals, so each test starts from a known state.
constexpr const char* PROMPT = "\nEnter Serial Number for adapter at I/O address 0300: ";
constexpr const char* INVALID = "\nInvalid Serial Number";
// Far above 2599999, the largest number a line can give, so it cannot be mistaken for an accepted
// entry.
constexpr uint32_t UNTOUCHED = 0xDEADBEEF;

// Entry needs no adapter, only the program state an operation runs with.
class SerialNumberEntry : public testing::Test {
 protected:
  void SetUp() override {
    ResetProgramState();
    // Set after the reset, since the prompt prints this address as 0300.
    IoBase = 0x300;
  }
  void TearDown() override { ResetProgramState(); }

  // The input must bring its own newline. The capture surrounds just the one prompt, and *output
  // is replaced, not appended to.
  int Enter(const std::string& input, std::string* output) {
    txptest::SetConsoleInput(input);
    OutputCapture capture;
    int result = PromptSerialNumber();
    *output = capture.Take();
    return result;
  }
};

TEST_F(SerialNumberEntry, LinesAreAcceptedOrRefusedByLengthLetterAndNumber) {
  const std::string filler24(24, 'x');
  struct Case {
    std::string line;
    int result;
    uint32_t serial;
  };
  const Case cases[] = {
      {"1234567A12345", SERIAL_ACCEPTED, 12345},
      {"1234567a12345", SERIAL_ACCEPTED, 12345},
      {"1234567z99999", SERIAL_ACCEPTED, 2599999},
      {"1234567b00001\r", SERIAL_ACCEPTED, 100001},
      // the five characters after the letter are digits, nothing else
      {"1234567a 1234", SERIAL_REFUSED, UNTOUCHED},
      {"NXA4502n4500x", SERIAL_REFUSED, UNTOUCHED},
      {"NXA4502n+4500", SERIAL_REFUSED, UNTOUCHED},
      {"NXA4502n45 01", SERIAL_REFUSED, UNTOUCHED},
      {"NXA4502n4500\t", SERIAL_REFUSED, UNTOUCHED},
      {filler24 + "c00042" + "0000000000", SERIAL_REFUSED, UNTOUCHED},  // digits run on past 99999
      {filler24 + "c00042" + "zzzzzzzzzz", SERIAL_ACCEPTED, 200042},    // 40 characters
      {std::string(24, '7') + "d00007" + std::string(120, 'y'), SERIAL_ACCEPTED, 300007},
      {"123456712345", SERIAL_REFUSED, UNTOUCHED},
      {"a12345", SERIAL_REFUSED, UNTOUCHED},
      {"1234567812345", SERIAL_REFUSED, UNTOUCHED},
      {"1234567#12345", SERIAL_REFUSED, UNTOUCHED},
      {"1234567abcdef", SERIAL_REFUSED, UNTOUCHED},
      {"1234567a-1234", SERIAL_REFUSED, UNTOUCHED},
      {"", SERIAL_EMPTY, UNTOUCHED},
  };
  for (const Case& c : cases) {
    SerialNumber = UNTOUCHED;
    std::string output;
    EXPECT_EQ(c.result, Enter(c.line + "\n", &output)) << c.line;
    EXPECT_EQ(c.serial, SerialNumber) << c.line;
    std::string expected = PROMPT;
    if (SERIAL_REFUSED == c.result) {
      expected += INVALID;
    }
    EXPECT_EQ(expected, output) << c.line;
  }
}

// Standard output keeps its one text for every refusal; standard error says
// which rule the line broke.
TEST_F(SerialNumberEntry, RefusalSaysWhichRuleTheLineBroke) {
  const std::string rule = "\ntxpflash: serial number refused: ";
  struct Case {
    std::string line;
    std::string reason;
  };
  // The last line has no letter either, yet it must be refused for its length, so that check comes
  // first.
  const Case cases[] = {
      {"a12345",
       "a line of at least 13 characters is needed, ending in the serial number (a letter, then "
       "five digits)"},
      {"1234567#12345",
       "the sixth character from the end of the line must be the serial number's letter (a-z)"},
      {"1234567abcdef",
       "the five characters after the letter must be the serial number's digits (00000-99999)"},
      {std::string(LINE_BUFFER_SIZE * 50, '1'), "the line is longer than any serial number"},
  };
  for (const Case& c : cases) {
    std::string output;
    // GetCapturedStderr ends the capture, so each case has to start a new one.
    testing::internal::CaptureStderr();
    EXPECT_EQ(SERIAL_REFUSED, Enter(c.line + "\n", &output)) << c.line;
    EXPECT_EQ(rule + c.reason + "\n", testing::internal::GetCapturedStderr()) << c.line;
    EXPECT_EQ(std::string(PROMPT) + INVALID, output);
  }
}

TEST_F(SerialNumberEntry, EndOfInputEndsTheEntryWithoutReusingTheLastLine) {
  std::string output;
  EXPECT_EQ(SERIAL_ACCEPTED, Enter("1234567a12345\n", &output));
  // If the prompt looked at the old line again, it would accept 12345 a second time and overwrite
  // this value.
  SerialNumber = UNTOUCHED;
  OutputCapture capture;
  EXPECT_EQ(SERIAL_EMPTY, PromptSerialNumber());
  EXPECT_EQ(SERIAL_EMPTY, PromptSerialNumber());
  EXPECT_EQ(std::string(PROMPT) + PROMPT, capture.Take());
  EXPECT_EQ(UNTOUCHED, SerialNumber);
}

TEST_F(SerialNumberEntry, QuietEntryReadsTheLineAndPrintsNothing) {
  RunFlags |= FLAG_QUIET;
  std::string output;
  EXPECT_EQ(SERIAL_REFUSED, Enter("12345\n", &output));
  EXPECT_EQ("", output);
  EXPECT_EQ(SERIAL_ACCEPTED, Enter("1234567k00010\n", &output));
  EXPECT_EQ("", output);
  // k is letter 10, so k00010 gives 10 * 100000 + 10.
  EXPECT_EQ(1000010u, SerialNumber);
}

// Under the dual test the second of two equal entries in a row is the second
// chip, when both are generation-1 adapters: an NXA4600 has one chip.
TEST_F(SerialNumberEntry, DualTestMarksTheSecondOfEachPair) {
  struct Case {
    uint16_t flags;
    std::vector<std::string> lines;
    std::vector<int> marks;
    std::vector<int> generations = {1, 1, 1, 1};
  };
  const Case cases[] = {
      {FLAG_DUAL_TEST, {"a12345", "a12345", "a12345", "a12345"}, {0, 1, 0, 1}},
      {FLAG_DUAL_TEST, {"a12345", "a12345", "b12345", "b12345"}, {0, 1, 0, 1}},
      {FLAG_DUAL_TEST, {"a12345", "b12345", "b12345", "a12345"}, {0, 0, 1, 0}},
      // a00000 is the value 0, which the run starts from: the first entry is no pair
      {FLAG_DUAL_TEST, {"a00000", "b00001", "b00001", "a12345"}, {0, 0, 1, 0}},
      {FLAG_DUAL_TEST, {"a00000", "a00000", "a00000", "a00000"}, {0, 1, 0, 1}},
      {0, {"a12345", "a12345", "a12345", "a12345"}, {0, 0, 0, 0}},
      {FLAG_DUAL_TEST, {"a12345", "a12345", "a12345", "a12345"}, {0, 0, 0, 0}, {2, 2, 2, 2}},
      {FLAG_DUAL_TEST, {"a12345", "a12345", "a12345", "a12345"}, {0, 0, 1, 0}, {2, 1, 1, 1}},
      {FLAG_DUAL_TEST, {"a12345", "a12345", "a12345", "a12345"}, {0, 0, 0, 1}, {1, 2, 1, 1}},
  };
  for (const Case& c : cases) {
    ResetProgramState();
    RunFlags |= c.flags;
    for (size_t entry = 0; entry < c.lines.size(); ++entry) {
      memset(NvramImage, 0, NVRAM_IMAGE_SIZE);
      if (2 == c.generations[entry]) {
        RunFlags |= FLAG_GEN2;
      } else {
        RunFlags &= static_cast<uint16_t>(~FLAG_GEN2);
      }
      std::string output;
      ASSERT_EQ(SERIAL_ACCEPTED, Enter("0000000" + c.lines[entry] + "\n", &output));
      EXPECT_EQ(c.marks[entry], NvramImage[NVRAM_SECOND_CHIP])
          << "entry " << entry + 1 << " of " << c.lines[0] << c.lines[1] << c.lines[2] << c.lines[3]
          << " flags " << c.flags << " generation " << c.generations[entry];
    }
  }
}

TEST(SerialNumber, KeepSerialTakesTheStoredValueAndTheMarkByOperation) {
  struct Case {
    char operation;
    uint8_t mark;
    uint16_t flagsBefore;
    uint16_t flagsAfter;
  };
  // Operation a sets or clears the second-chip flag from the mark, and any mark but 0 counts.
  // Operation l takes the number and leaves that flag alone. Operation u also turns on the keep
  // flag when it was not set before.
  const Case cases[] = {
      {'a', 1, FLAG_KEEP_SERIAL, FLAG_KEEP_SERIAL | FLAG_SECOND_CHIP},
      {'a', 2, FLAG_KEEP_SERIAL, FLAG_KEEP_SERIAL | FLAG_SECOND_CHIP},
      {'a', 0, FLAG_KEEP_SERIAL | FLAG_SECOND_CHIP, FLAG_KEEP_SERIAL},
      {'l', 1, FLAG_KEEP_SERIAL, FLAG_KEEP_SERIAL},
      {'u', 1, 0, FLAG_KEEP_SERIAL | FLAG_SECOND_CHIP},
      {'u', 0, 0, FLAG_KEEP_SERIAL},
  };
  for (const Case& c : cases) {
    txptest::TempDir dir;
    NvramMachine machine({txptest::ValidNvram(2599999, c.mark)});
    ASSERT_TRUE(machine.opened());
    // Assigned rather than or-ed in, as the whole flag word is compared afterwards.
    RunFlags = c.flagsBefore;
    OutputCapture output;
    KeepSerialFromNvram(c.operation);
    EXPECT_EQ("", output.Take());
    EXPECT_EQ(2599999u, SerialNumber) << c.operation;
    // The braces turn the mark into an int; a uint8_t would be printed as a character.
    EXPECT_EQ(c.flagsAfter, RunFlags) << c.operation << " mark " << int{c.mark};
    EXPECT_EQ(STATUS_OK, status);
  }
}

TEST(SerialNumber, KeepSerialFromABadNvramFallsBackToAsking) {
  txptest::TempDir dir;
  NvramMachine machine({NvramCells(256, 0)});
  ASSERT_TRUE(machine.opened());
  // Both flags are set beforehand to show that the failure clears them; SerialNumber keeps its old
  // value, as the cells hold none to take.
  RunFlags = FLAG_KEEP_SERIAL | FLAG_SECOND_CHIP;
  SerialNumber = UNTOUCHED;
  OutputCapture output;
  KeepSerialFromNvram('a');
  EXPECT_EQ("\nNOVRAM Contains Invalid Data\n", output.Take());
  EXPECT_EQ(STATUS_FAILED, status);
  EXPECT_EQ(0, RunFlags);
  EXPECT_EQ(UNTOUCHED, SerialNumber);
}

TEST(SerialNumber, KeepSerialMarksOnlyTheAdapterWhoseNvramIsMarked) {
  txptest::TempDir dir;
  NvramMachine machine({txptest::ValidNvram(500, 1), txptest::ValidNvram(600, 0)});
  ASSERT_TRUE(machine.opened());
  KeepSerialFromNvram('a');
  EXPECT_EQ(FLAG_KEEP_SERIAL | FLAG_SECOND_CHIP, RunFlags);
  EXPECT_EQ(500u, SerialNumber);
  // RunFlags is not reset between adapters, so the second call itself has to remove the mark left
  // by the first.
  machine.UseAdapter(1);
  KeepSerialFromNvram('a');
  EXPECT_EQ(FLAG_KEEP_SERIAL, RunFlags);
  EXPECT_EQ(600u, SerialNumber);
}

TEST(SerialNumber, ShowPrintsTheStoredSerialAndTheSecondChipLine) {
  const std::string first = "\r\nSerial number loaded in NOVRAM at I/O Address 0300 is: ";
  const std::string second = "\rThis is the serial number for the 2nd TXP4500 on a NXA4502.\n";
  struct Case {
    const char* name;
    NvramCells cells;
    uint16_t flags;
    std::string output;
    uint16_t status;
  };
  // Only a mark of exactly 1 prints the second line, while KeepSerialFromNvram accepts 2 as well.
  // Erased cells give FFFFFF, or 16777215: the letter is 'a' + 167 = 264, cut to the byte 08 and
  // shown escaped, followed by the remainder 77215.
  const Case cases[] = {
      {"a12345", txptest::ValidNvram(12345), 0, first + "a12345\n", STATUS_OK},
      {"z99999", txptest::ValidNvram(2599999), 0, first + "z99999\n", STATUS_OK},
      {"mark 1", txptest::ValidNvram(100001, 1), 0, first + "b00001\n" + second, STATUS_OK},
      {"mark 2", txptest::ValidNvram(100001, 2), 0, first + "b00001\n", STATUS_OK},
      {"erased", txptest::ErasedNvram(), 0, first + "\\x0877215\n", STATUS_OK},
      {"bad", NvramCells(256, 0), 0, "\nNOVRAM Contains Invalid Data\n", STATUS_FAILED},
      {"quiet", txptest::ValidNvram(12345, 1), FLAG_QUIET, "", STATUS_OK},
  };
  for (const Case& c : cases) {
    txptest::TempDir dir;
    NvramMachine machine({c.cells});
    ASSERT_TRUE(machine.opened());
    RunFlags |= c.flags;
    OutputCapture output;
    ShowSerialNumber();
    EXPECT_EQ(c.output, output.Take()) << c.name;
    EXPECT_EQ(c.status, status) << c.name;
  }
}

// The entered value, stored in an image and written, is what the display shows.
TEST(SerialNumber, EnteredSerialIsStoredAndShownInLowerCase) {
  txptest::TempDir dir;
  NvramMachine machine({txptest::ErasedNvram()});
  ASSERT_TRUE(machine.opened());
  txptest::SetConsoleInput("1234567A12345\n");
  OutputCapture output;
  ASSERT_EQ(SERIAL_ACCEPTED, PromptSerialNumber());
  NvramCells image = txptest::ValidNvram(0);
  // Replaces the whole image, so the serial bytes must be stored after this copy.
  memcpy(NvramImage, image.data(), NVRAM_IMAGE_SIZE);
  // The number is split into three bytes, the low word with its low byte first: 12345 is 003039,
  // stored as 39, 30 and a high byte of 00.
  NvramImage[NVRAM_SERIAL_LOW] = static_cast<uint8_t>(SerialNumber);
  NvramImage[NVRAM_SERIAL_LOW + 1] = static_cast<uint8_t>(SerialNumber >> 8);
  NvramImage[NVRAM_SERIAL_HIGH] = static_cast<uint8_t>(SerialNumber >> 16);
  // The serial bytes changed the sum, so the checksum must be set before the write, or the
  // read-back would be refused.
  NvramSetChecksum();
  NvramWriteImage();
  ShowSerialNumber();
  EXPECT_EQ(std::string(PROMPT) + "\r\nNOVRAM at Address 0300 Loaded Successfully\n\r" +
                "\r\nSerial number loaded in NOVRAM at I/O Address 0300 is: a12345\n",
            output.Take());
  // Taken from the chip and not from NvramImage, which fixes the byte order in the cells: the high
  // byte at 17 comes before the low word at 18 and 19.
  NvramCells cells = machine.Cells();
  EXPECT_EQ(0x00, cells[0x17]);
  EXPECT_EQ(0x39, cells[0x18]);
  EXPECT_EQ(0x30, cells[0x19]);
}

}  // namespace
