// The NOVRAM operations 'l', 'd' and 's' through the built program, on one
// adapter or on all of them, with small definition and value files.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "platform/sim/factory_contents.h"
#include "support/console_texts.h"
#include "support/e2e_runner.h"
#include "support/nvram_helpers.h"
#include "support/test_support.h"

namespace {

using txptest::BANNER;
using txptest::MENU;

using txptest::ReadBytes;
using txptest::RunTxpflash;
using Cells = std::vector<uint8_t>;

// The layout of the NOVRAM, field after field. A number in quotes is a length in characters; the
// one after a dash is the largest value and sets the width: 65535 takes two bytes, 15 half a byte.
const std::string DEFINITIONS =
    "; test layout\r\n"
    "Signature \"4\" = adapter signature\r\n"
    "Version - 65535 =\r\n"
    "Host ID - 15 =\r\n"
    "Flags - 15 =\r\n"
    "Name \"3\" = model\r\n";
// Values for the fields above, matched by label. Numbers are decimal: Flags = 10 ends up as the
// half byte A.
const std::string VALUES =
    "; test values\r\n"
    "Signature = \"TXP \"\r\n"
    "Version = 1\r\n"
    "Host ID = 7\r\n"
    "Flags = 10\r\n"
    "Name = \"abc\"\r\n";

// What the files above produce, with a serial number value and a second-chip mark.
Cells ExpectedImage(uint32_t serial, uint8_t secondChip = 0) {
  Cells cells(256, 0);
  // Version 1 is stored low byte first, as 01 00. Host ID and Flags share one byte, with Flags 10
  // in the upper half and Host ID 7 in the lower, which gives A7.
  const uint8_t fields[] = {'T', 'X', 'P', ' ', 0x01, 0x00, 0xA7, 'a', 'b', 'c'};
  std::copy(std::begin(fields), std::end(fields), cells.begin());
  cells[0x13] = secondChip;
  txptest::StampSerial(&cells, serial);
  // Sealing comes last, because the checksum has to cover the serial number and the mark set
  // before it.
  txptest::SealNvram(&cells);
  return cells;
}

// An older valid image of another layout, holding a serial number.
Cells OlderImage(uint32_t serial, uint8_t secondChip = 0) {
  // Filled with 5A rather than zeros, so that a cell which a write fails to replace differs from
  // the expected image.
  Cells cells(256, 0x5A);
  cells[0x13] = secondChip;
  txptest::StampSerial(&cells, serial);
  txptest::SealNvram(&cells);
  return cells;
}

// The faults are JSON text placed unchanged into the machine file; the default is an empty object,
// an adapter without faults.
struct TestAdapter {
  int generation;
  Cells nvram;
  std::string faults = "{}";
};

class NvramOperations : public testing::Test {
 protected:
  // Adapters at 0x300, 0x400, ... with their NOVRAM files; the sample files in place.
  void UseAdapters(const std::vector<TestAdapter>& adapters) {
    std::filesystem::create_directory("txpsim");
    std::string json = "{\"format\": 1, \"devices\": [";
    for (size_t i = 0; i < adapters.size(); ++i) {
      std::string name = "adapter" + std::to_string(i);
      // The base is put together as text, 3 + i followed by 01: the first adapter gets 0x301, the
      // second 0x401. The sum is printed in decimal, so the step of 0x100 holds up to the seventh
      // adapter, at 0x901.
      json += (i == 0 ? "" : ", ") + std::string("{\"name\": \"") + name +
              "\", \"generation\": " + std::to_string(adapters[i].generation) + ", \"bar0\": \"0x" +
              std::to_string(3 + i) + "01\", \"faults\": " + adapters[i].faults + "}";
      txptest::WriteBytes("txpsim/" + name + ".nvram", adapters[i].nvram);
    }
    txptest::WriteFile("txpsim/machine.json", json + "]}");
    // Both generations get the same files, so one expected image serves for either. A test that
    // has to tell them apart overwrites one afterwards.
    for (const char* name : {"nvramfc.def", "nvram46.def"}) {
      txptest::WriteFile(name, DEFINITIONS);
    }
    for (const char* name : {"nvramfc.dat", "nvram46.dat"}) {
      txptest::WriteFile(name, VALUES);
    }
  }
  // The index is the position in the list given to UseAdapters, which may differ from the order in
  // which the program handles the adapters.
  Cells Nvram(int adapter) {
    return ReadBytes("txpsim/adapter" + std::to_string(adapter) + ".nvram");
  }

  txptest::TempDir dir_;
};

std::string Programming(const char* address) {
  return std::string("\r\nPrograming NOVRAM at Address ") + address + "\n\r";
}
std::string Loaded(const char* address) {
  return std::string("\r\nNOVRAM at Address ") + address + " Loaded Successfully\n\r";
}
// Ends without a line end, as the typed answer is not echoed and the next output follows directly.
std::string Prompt(const char* address) {
  return std::string("\nEnter Serial Number for adapter at I/O address ") + address + ": ";
}

// The old image differs from the new one nearly everywhere, so what survives is easy to see: the
// serial number 12345 is carried over, while the mark 1 is back to 0.
TEST_F(NvramOperations, WriteKeepsTheSerialNumberOfAValidNvram) {
  UseAdapters({{1, OlderImage(12345, 1)}});
  auto run = RunTxpflash({"/L", "300"});
  EXPECT_EQ(BANNER + Programming("0300") + Loaded("0300"), run.out);
  EXPECT_EQ(0, run.exitStatus);
  EXPECT_EQ(ExpectedImage(12345), Nvram(0)) << "'l' does not carry the second-chip mark";
}

// "12345" lacks the seven leading characters and the letter, so it is refused and the question is
// put again. In the second answer the letter counts hundred thousands from A = 0: B00042 is 100000
// + 42 = 100042.
TEST_F(NvramOperations, WriteAsksForTheSerialNumberUnderP) {
  UseAdapters({{1, OlderImage(12345)}});
  auto run = RunTxpflash({"/P", "/L", "300"}, "12345\n1234567B00042\n");
  EXPECT_EQ(BANNER + Programming("0300") + Prompt("0300") + "\nInvalid Serial Number" +
                Prompt("0300") + Loaded("0300"),
            run.out);
  EXPECT_EQ(0, run.exitStatus);
  EXPECT_EQ(ExpectedImage(100042), Nvram(0));
}

TEST_F(NvramOperations, BadNvramMakesWriteAskForTheSerialNumber) {
  Cells bad = OlderImage(12345);
  // Flips one bit outside the serial number. The number itself is still intact, but with a wrong
  // checksum it is not used, and the program asks although /P is not given.
  bad[40] ^= 1;
  UseAdapters({{1, bad}});
  auto run = RunTxpflash({"/L", "300"}, "xxxxxxxz99999\n");
  EXPECT_EQ(
      BANNER + "\nNOVRAM Checksum Error\n" + Programming("0300") + Prompt("0300") + Loaded("0300"),
      run.out);
  EXPECT_EQ(0, run.exitStatus);
  // Z is the 26th letter and counts 25: 25 * 100000 + 99999 = 2599999. The seven characters before
  // it can be letters, and the lower case z is accepted.
  EXPECT_EQ(ExpectedImage(2599999), Nvram(0));
}

// The bad NOVRAM first in the run asks for its own serial number only: the
// adapters after it keep their serial numbers and second-chip marks.
TEST_F(NvramOperations, BadNvramAsksForThatAdaptersSerialNumberOnly) {
  Cells bad = OlderImage(12345);
  bad[40] ^= 1;
  UseAdapters({{1, bad}, {1, OlderImage(45001, 1)}, {1, OlderImage(45002)}});
  txptest::WriteBytes("nx45rom.bin", txpsim::BuildBiosImage(1, "1.05"));
  auto run = RunTxpflash({"/L", "/F"}, "xxxxxxxz99999\n");
  EXPECT_EQ(0, run.exitStatus) << run.out;
  EXPECT_EQ(0U, run.out.find(BANNER + "\nNOVRAM Checksum Error\n" + Programming("0300") +
                             Prompt("0300") + Loaded("0300")))
      << run.out;
  EXPECT_EQ(run.out.find("Enter Serial Number"), run.out.rfind("Enter Serial Number"));
  EXPECT_EQ(ExpectedImage(2599999), Nvram(0));
  EXPECT_EQ(ExpectedImage(45001, 1), Nvram(1));
  EXPECT_EQ(ExpectedImage(45002), Nvram(2));
}

TEST_F(NvramOperations, SaveWritesTheNvramAsAValueFile) {
  UseAdapters({{1, ExpectedImage(12345)}, {2, ExpectedImage(777)}});
  auto run = RunTxpflash({"/D", "400"});
  EXPECT_EQ(BANNER, run.out);
  EXPECT_EQ(0, run.exitStatus);
  // The saved file is the definition file with values filled in: comments, labels and sizes are
  // kept, while the remark after the equals sign gives way to the value. The serial number does
  // not appear.
  EXPECT_EQ(
      "; test layout\r\n"
      "Signature \"4\" = \"TXP \"\r\n"
      "Version - 65535 = 1\r\n"
      "Host ID - 15 = 7\r\n"
      "Flags - 15 = 10\r\n"
      "Name \"3\" = \"abc\"\r\n",
      txptest::ReadFile("nx46nvrm.sav"));
  EXPECT_FALSE(std::filesystem::exists("nx4xnvrm.sav"));
}

// A file-size limit makes the save's writes fail as on a full disk; the program
// reports it rather than dying of SIGXFSZ half-way through the file.
TEST_F(NvramOperations, SaveThatDoesNotFitIsReported) {
  UseAdapters({{1, ExpectedImage(12345)}});
  std::string longDefinitions = DEFINITIONS;
  // Adds 40 lines of 64 bytes, 2560 in all. Comment lines are copied into the saved file, so it
  // grows well beyond the limit of 1000 set below.
  for (int line = 0; line < 40; ++line) {
    longDefinitions += "; " + std::string(60, '-') + "\r\n";
  }
  txptest::WriteFile("nvramfc.def", longDefinitions);
  // No adapter has the address 700, so this run ends without saving a chip, but by then the
  // simulator has made its files.
  RunTxpflash({"/Q", "/W", "700"});  // the flash files are made before the limit
  txptest::RunResult run;
  {
    // The limit lasts until the end of this block, so the result is declared outside and checked
    // after it is lifted.
    txptest::FileSizeLimit limit(1000);  // room for standard output, not for the save file
    run = RunTxpflash({"/D", "300"});
  }
  EXPECT_EQ(BANNER + "\nError trying to write NX4xNVRM.SAV\n", run.out);
  EXPECT_EQ(1, run.exitStatus);
}

// The contents are checked before the output file is created, so no empty or partial file is left
// behind.
TEST_F(NvramOperations, SaveOfABadNvramWritesNothing) {
  UseAdapters({{1, Cells(256, 0)}});
  auto run = RunTxpflash({"/D", "300"});
  EXPECT_EQ(BANNER + "\nNOVRAM Contains Invalid Data\n", run.out);
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_FALSE(std::filesystem::exists("nx4xnvrm.sav"));
}

TEST_F(NvramOperations, ShowSerialNumberAndTheSecondChipMark) {
  const std::string shown = "\r\nSerial number loaded in NOVRAM at I/O Address 0300 is: a12345\n";
  const std::string second = "\rThis is the serial number for the 2nd TXP4500 on a NXA4502.\n";
  const std::string menuRun = BANNER + "Adapter found at I/O address: 0300\n" + MENU;
  struct Case {
    uint8_t mark;
    std::string tail;
  };
  // Only the value 1 marks a second chip; 2 is treated like 0, so the test is not simply for a
  // value other than zero. The number 12345 is shown as a12345, a letter followed by five digits.
  for (const Case& c : {Case{0, shown}, Case{1, shown + second}, Case{2, shown}}) {
    SCOPED_TRACE(int(c.mark));
    // Writes the definition files again in each pass, so the removal has to come after it.
    UseAdapters({{1, OlderImage(12345, c.mark)}});
    std::filesystem::remove("nvramfc.def");  // 's' reads no definition file
    auto run = RunTxpflash({}, "S\n");
    EXPECT_EQ(menuRun + c.tail, run.out);
    EXPECT_EQ(0, run.exitStatus);
  }
}

// No "Programing" line appears, so the definitions are opened before the adapter is touched. The
// message gives the name in upper case although the file on disk is in lower case.
TEST_F(NvramOperations, MissingDefinitionFileStopsTheWrite) {
  UseAdapters({{2, OlderImage(12345)}});
  std::filesystem::remove("nvram46.def");
  auto run = RunTxpflash({"/L", "300"});
  EXPECT_EQ(BANNER + "\nError trying to open NVRAM46.DEF\n", run.out);
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_EQ(OlderImage(12345), Nvram(0));
}

TEST_F(NvramOperations, WriteToAllAdaptersStopsAtTheFirstFailure) {
  // Table order: the generation-1 adapters (0x300, 0x600), then generation 2 (0x400, 0x500).
  UseAdapters({{1, OlderImage(1)},
               {2, OlderImage(2), R"({"nvram": "ignore-writes"})"},
               {2, OlderImage(3)},
               {1, OlderImage(4)}});
  auto run = RunTxpflash({"/L"});
  EXPECT_EQ(BANNER + Programming("0300") + Loaded("0300") + Programming("0600") + Loaded("0600") +
                Programming("0400") + "\r\nError Loading NOVRAM at Address 0400!!\r\n",
            run.out);
  EXPECT_EQ(1, run.exitStatus);
  // The indexes follow the list, not the order of work. Adapter 3, at 0600, was written before the
  // failure at 0400; adapter 2, at 0500, would have come after it and keeps its old image.
  EXPECT_EQ(ExpectedImage(1), Nvram(0));
  EXPECT_EQ(OlderImage(2), Nvram(1));
  EXPECT_EQ(OlderImage(3), Nvram(2));
  EXPECT_EQ(ExpectedImage(4), Nvram(3));
}

// The second adapter handled is the one at 0500, index 2, as generation 1 goes first. Leaving the
// prompt empty gives status 2, distinct from the 1 of a failed write, and what was already written
// to the first adapter stays.
TEST_F(NvramOperations, EmptySerialNumberForTheSecondAdapterEndsWithTwo) {
  UseAdapters({{1, OlderImage(1)}, {2, OlderImage(2)}, {1, OlderImage(3)}});
  auto run = RunTxpflash({"/P", "/L"}, "1234567a00005\n\n");
  EXPECT_EQ(BANNER + Programming("0300") + Prompt("0300") + Loaded("0300") + Programming("0500") +
                Prompt("0500"),
            run.out);
  EXPECT_EQ(2, run.exitStatus);
  EXPECT_EQ(ExpectedImage(5), Nvram(0));
  EXPECT_EQ(OlderImage(2), Nvram(1));
  EXPECT_EQ(OlderImage(3), Nvram(2));
}

// The line announcing the write appears before the question, yet the NOVRAM has not changed when
// the run ends there.
TEST_F(NvramOperations, EndOfInputAtTheSerialPromptIsAnEmptyAnswer) {
  UseAdapters({{1, OlderImage(1)}});
  auto run = RunTxpflash({"/P", "/L", "300"}, "");
  EXPECT_EQ(BANNER + Programming("0300") + Prompt("0300"), run.out);
  EXPECT_EQ(2, run.exitStatus);
  EXPECT_EQ(OlderImage(1), Nvram(0));
}

TEST_F(NvramOperations, QuietWriteReadsTheSerialButPrintsNothing) {
  UseAdapters({{1, OlderImage(1)}});
  auto run = RunTxpflash({"/Q", "/P", "/L", "300"}, "1234567c00001\n");
  EXPECT_EQ("", run.out);
  EXPECT_EQ(0, run.exitStatus);
  // The lower case c counts 2, so the number is 2 * 100000 + 1 = 200001.
  EXPECT_EQ(ExpectedImage(200001), Nvram(0));
}

TEST_F(NvramOperations, MenuWriteToEveryAdapterReadsEachGenerationsFiles) {
  UseAdapters({{1, OlderImage(1)}, {2, OlderImage(2)}});
  // Gives generation 2 a different version and only two fields. The fields left out must become
  // zero rather than keep the 5A of the older image.
  txptest::WriteFile("nvram46.dat", "Signature = \"TXP \"\r\nVersion = 2\r\n");
  auto run = RunTxpflash({"/M"}, "l\n");
  EXPECT_EQ(0, run.exitStatus);
  EXPECT_EQ(ExpectedImage(1), Nvram(0));
  Cells gen2(256, 0);
  const uint8_t fields[] = {'T', 'X', 'P', ' ', 0x02};
  std::copy(std::begin(fields), std::end(fields), gen2.begin());
  // The serial number 2 kept from the older image, set directly: it fits in the low byte, and the
  // higher ones are already zero.
  gen2[0x18] = 2;
  txptest::SealNvram(&gen2);
  EXPECT_EQ(gen2, Nvram(1));
}

// /T runs without questions about address or option, asks for a serial number per adapter, and
// writes both the NOVRAM and the flash.
TEST_F(NvramOperations, DualTestMarksTheSecondChipOfEachPair) {
  UseAdapters({{1, OlderImage(1)}, {1, OlderImage(2)}, {1, OlderImage(3)}, {1, OlderImage(4)}});
  // This fixture provides only definition and value files, so the image to be programmed has to be
  // made here.
  ASSERT_EQ(0,
            txptest::RunTxpsim({"mkrom", "--generation", "1", "--version", "1.07", "nx45rom.bin"})
                .exitStatus);
  // One answer for each of the four adapters. K counts 10, so the number is 10 * 100000 + 12345 =
  // 1012345.
  const std::string sameSerialFourTimes =
      "1234567k12345\n1234567k12345\n1234567k12345\n1234567k12345\n";
  auto run = RunTxpflash({"/T"}, sameSerialFourTimes);
  EXPECT_EQ(0, run.exitStatus) << run.out;
  // The adapters are paired in order, 0 with 1 and 2 with 3. As the serial numbers are all equal,
  // the mark is the one thing that differs within a pair.
  const std::vector<uint8_t> marks = {0, 1, 0, 1};
  for (int adapter = 0; adapter < 4; ++adapter) {
    SCOPED_TRACE(adapter);
    EXPECT_EQ(ExpectedImage(1012345, marks[adapter]), Nvram(adapter));
    EXPECT_EQ(ReadBytes("nx45rom.bin"),
              ReadBytes("txpsim/adapter" + std::to_string(adapter) + ".flash"));
  }
  EXPECT_EQ(std::string::npos, run.out.find("Enter adapter I/O address")) << "no prompt under /T";
  EXPECT_EQ(std::string::npos, run.out.find("Enter Option")) << "no menu under /T";
}

}  // namespace
