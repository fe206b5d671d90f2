// The save file: the definition file line by line, each field completed by
// its value from NvramImage, written as DOS text.
#include "nvdef/save_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/dos_file.h"
#include "nvdef/definition_file.h"
#include "nvdef/image_assembly.h"
#include "program_state.h"
#include "run_flags.h"
#include "support/nvdef_helpers.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using txptest::OpenDefinition;
using txptest::ReadFile;

// The tests put known bytes into NvramImage, open a definition and let SaveNvramToFile write the
// save, then compare the file byte for byte. The save walks the definition with
// ReadDefinitionLine: comment and blank lines are copied through, and each field line is cut and
// completed with the value its mask selects at the current bit offset. Errors show in the console
// text and in status. The last test closes the circle by feeding a save back in as a value file
// and expecting the same image.
class SaveFile : public testing::Test {
 protected:
  void SetUp() override { ResetProgramState(); }
  void TearDown() override { ResetProgramState(); }

  // Saves an image that begins with imageStart, the rest zero; returns the output.
  std::string Save(std::string_view definition, const std::vector<uint8_t>& imageStart,
                   uint16_t flags = FLAG_KEEP_SERIAL) {
    OpenDefinition(definition);
    // Cleared first so that bytes from an earlier Save in the same test cannot appear behind
    // imageStart.
    memset(NvramImage, 0, sizeof NvramImage);
    std::copy(imageStart.begin(), imageStart.end(), NvramImage);
    RunFlags = flags;
    txptest::OutputCapture capture;
    SaveNvramToFile();
    return capture.Take();
  }

  txptest::TempDir dir_;
};

// In order: Version 2, then Options 5 and Speed 1 sharing 0x0D, Tag "AB" padded with zeros, and
// Limit 1000 low byte first.
const std::vector<uint8_t> SAMPLE_IMAGE = {0x02, 0x0D, 0x41, 0x42, 0x00, 0x00, 0xE8, 0x03};

// 64 fields of 32 bits use up all 2048 bits of the image.
std::string WholeImageDefinition() {
  std::string text;
  for (int i = 0; i < 64; ++i) {
    text += "W - 4294967295 =\r\n";
  }
  return text;
}

// A successful save prints nothing.
TEST_F(SaveFile, SampleImageGivesTheSampleSaveFile) {
  EXPECT_EQ("", Save(txptest::SAMPLE_DEFINITION, SAMPLE_IMAGE));
  EXPECT_EQ(txptest::SAMPLE_SAVE, ReadFile("nx4xnvrm.sav"));
  EXPECT_EQ(STATUS_OK, status);
}

TEST_F(SaveFile, GenerationTwoHasItsOwnName) {
  Save(txptest::SAMPLE_DEFINITION, SAMPLE_IMAGE, FLAG_KEEP_SERIAL | FLAG_GEN2);
  EXPECT_EQ(txptest::SAMPLE_SAVE, ReadFile("nx46nvrm.sav"));
  EXPECT_FALSE(fs::exists("nx4xnvrm.sav"));
}

// Numbers are written unsigned, so 0x8B00 is 35584. A string ends at its first zero byte or at its
// length, which leaves S3 empty despite the letters behind the zero. M advances the offset by four
// bits only, yet its whole mask is applied to the bits found there: 0x0AFF and 0x0F0F give 0x0A0F,
// or 2575. N then starts at the upper half of the 0xFF byte.
TEST_F(SaveFile, NumericAndStringValuesAsWritten) {
  const std::string definition =
      "A - 65535 =\r\nB - 4294967295 =\r\nC - 255 =\r\n"
      "S1 \"4\" =\r\nS2 \"4\" =\r\nS3 \"4\" =\r\nS4 \"3\" =\r\nS5 \"2\" =\r\n"
      "M - 3855 =\r\nN - 15 =\r\n";
  const std::vector<uint8_t> image = {
      0x00, 0x8B,              // A: 0x8B00
      0xFF, 0xFF, 0xFF, 0xFF,  // B: all ones
      0x00,                    // C
      0x41, 0x42, 0x43, 0x44,  // S1
      0x41, 0x42, 0x00, 0x00,  // S2
      0x00, 0x41, 0x42, 0x43,  // S3
      0x41, 0x42, 0x43,        // S4: three bytes, the next byte is S5's
      '"',  '\n',              // S5: written raw, the LF as CR LF
      0xFF, 0x0A,              // M: four bits wide, all of 0x0F0F applied
  };
  Save(definition, image);
  EXPECT_EQ(
      "A - 65535 = 35584\r\nB - 4294967295 = 4294967295\r\nC - 255 = 0\r\n"
      "S1 \"4\" = \"ABCD\"\r\nS2 \"4\" = \"AB\"\r\nS3 \"4\" = \"\"\r\nS4 \"3\" = \"ABC\"\r\n"
      "S5 \"2\" = \"\"\r\n\"\r\nM - 3855 = 2575\r\nN - 15 = 15\r\n",
      ReadFile("nx4xnvrm.sav"));
}

// The text behind the equals sign, here "x", is replaced by the value, and a line that ended in a
// bare LF is written with CR LF.
TEST_F(SaveFile, CommentsBlankLinesAndLeadingBlanksStayInPlace) {
  const std::string longComment = "; " + std::string(150, 'c');
  Save("; head\r\n\r\n  Lead - 255 = x\n" + longComment + "\r\nT - 1 =\r\n\r\n; tail\r\n",
       {0x07, 0x01});
  EXPECT_EQ("; head\r\n\r\n  Lead - 255 = 7\r\n" + longComment + "\r\nT - 1 = 1\r\n\r\n; tail\r\n",
            ReadFile("nx4xnvrm.sav"));
}

// 0x21 holds 1 in its low five bits for Speed and 1 in the three above for Next.
TEST_F(SaveFile, FieldLineWithoutEqualsSignPutsItsValueOnALineOfItsOwn) {
  Save("Speed - 31\r\nNext - 7 =\r\n", {0x21});
  EXPECT_EQ("Speed - 31\r\n 1\r\nNext - 7 = 1\r\n", ReadFile("nx4xnvrm.sav"));
  // Such a save file does not serve as a value file.
  UniqueFile saved(fopen("nx4xnvrm.sav", "r"));
  FieldIsString = false;
  uint32_t value = 0;
  txptest::OutputCapture capture;
  // The first line of the save has no equals sign, so the value reader refuses it before it gets
  // to the number below.
  EXPECT_FALSE(ReadValueLine(saved.get(), &value));
  EXPECT_EQ("\nInvalid source line number 1.\n", capture.Take());
}

// The existing file is found whatever its case and keeps its own spelling, so no second file
// appears beside it.
TEST_F(SaveFile, OverwritesAFileOfTheSameNameInAnyCaseUnderItsName) {
  txptest::WriteFile("NX4XNVRM.SAV", "old");
  Save(txptest::SAMPLE_DEFINITION, SAMPLE_IMAGE);
  EXPECT_FALSE(fs::exists("nx4xnvrm.sav"));
  EXPECT_EQ(txptest::SAMPLE_SAVE, ReadFile("NX4XNVRM.SAV"));
}

// A directory of the same name keeps the file from being created. The message names the file of
// the chosen generation, and the quiet flag removes the message but not the failure.
TEST_F(SaveFile, FileThatCannotBeMadeIsReported) {
  fs::create_directory("nx4xnvrm.sav");
  fs::create_directory("nx46nvrm.sav");
  EXPECT_EQ("\nError trying to open NX4xNVRM.SAV\n",
            Save(txptest::SAMPLE_DEFINITION, SAMPLE_IMAGE));
  EXPECT_EQ(STATUS_FAILED, status);
  EXPECT_EQ("\nError trying to open NX46NVRM.SAV\n",
            Save(txptest::SAMPLE_DEFINITION, SAMPLE_IMAGE, FLAG_GEN2));
  EXPECT_EQ("", Save(txptest::SAMPLE_DEFINITION, SAMPLE_IMAGE, FLAG_QUIET));
  EXPECT_EQ(STATUS_FAILED, status);
}

// The file-size limit stands for a full disk: the definition fits under it,
// its save does not. The save before stays whole, and nothing is left beside it.
TEST_F(SaveFile, FullDiskIsAFailureThatKeepsTheOldSave) {
  txptest::WriteFile("nx4xnvrm.sav", "the save before");
  std::string definition = WholeImageDefinition();
  OpenDefinition(definition);
  // Every field reads 2779096485, so each 18-byte definition line grows by 11 bytes. That makes
  // 704 bytes over 64 lines, well past the 50 allowed beyond the definition's size.
  memset(NvramImage, 0xA5, sizeof NvramImage);
  RunFlags = FLAG_KEEP_SERIAL;
  txptest::OutputCapture capture;
  {
    // The limit lives in its own block so that it is gone before the results are checked.
    txptest::FileSizeLimit limit(definition.size() + 50);
    SaveNvramToFile();
  }
  EXPECT_EQ("\nError trying to write NX4xNVRM.SAV\n", capture.Take());
  EXPECT_EQ(STATUS_FAILED, status);
  EXPECT_EQ("the save before", ReadFile("nx4xnvrm.sav"));
  // The iterator leaves out "." and "..", so a name starting with a dot can only be a real
  // leftover file.
  for (const auto& entry : fs::directory_iterator(".")) {
    EXPECT_NE('.', entry.path().filename().string()[0]) << "the cut save stayed behind";
  }
}

// What was saved before the refused line stays in the file, unlike after a failed write, where the
// old save is kept. The line after it is not saved.
TEST_F(SaveFile, RefusedDefinitionLineEndsTheSave) {
  EXPECT_EQ("\nInvalid source line number 3.\n",
            Save("; c\r\nA - 255 =\r\nB - 0 =\r\nC - 1 =\r\n", {0x05}));
  EXPECT_EQ(STATUS_FAILED, status);
  EXPECT_EQ("; c\r\nA - 255 = 5\r\n", ReadFile("nx4xnvrm.sav"));
}

// A field of width 0 needs no bit and is accepted even behind the last one, while a field of width
// 1 in the same place is refused.
TEST_F(SaveFile, FieldPastTheLastBitIsRefused) {
  EXPECT_EQ("", Save(WholeImageDefinition() + "Empty - 6 =\r\n", {}));
  EXPECT_EQ(STATUS_OK, status);
  EXPECT_EQ("\nInvalid source line number 65.\n",
            Save(WholeImageDefinition() + "Over - 1 =\r\n", {}));
  EXPECT_EQ(STATUS_FAILED, status);
}

TEST_F(SaveFile, ReadsTheDefinitionFromItsFirstLine) {
  OpenDefinition(txptest::SAMPLE_DEFINITION);
  uint32_t mask = 0;
  // Reads to the end of the file, so a save that went on from the current position would find no
  // lines.
  while (ReadDefinitionLine(nullptr, &mask)) {
  }
  std::copy(SAMPLE_IMAGE.begin(), SAMPLE_IMAGE.end(), NvramImage);
  SaveNvramToFile();
  EXPECT_EQ(txptest::SAMPLE_SAVE, ReadFile("nx4xnvrm.sav"));
}

// Saved from an adapter and written back through /N, each sample layout gives
// the same image again.
TEST(SampleSaveFile, ReadsBackThroughNToTheSameImage) {
  txptest::TempDir dir;
  txptest::TestMachine machine;
  ASSERT_TRUE(machine.opened());
  txptest::CopyExamples();
  struct Adapter {
    uint16_t ioBase;
    bool gen2;
    const char* saveFile;
  };
  for (const Adapter& adapter :
       {Adapter{0x300, false, "nx4xnvrm.sav"}, Adapter{0x400, true, "nx46nvrm.sav"}}) {
    SCOPED_TRACE(adapter.saveFile);
    txptest::ProgramAdapterNvram(adapter.ioBase, adapter.gen2, 1345001);
    ASSERT_EQ(STATUS_OK, status);
    // Kept as a copy because the buffer is cleared and filled again below.
    std::vector<uint8_t> written(NvramImage, NvramImage + NVRAM_IMAGE_SIZE);
    SaveNvramToFile();
    ASSERT_EQ(STATUS_OK, status);

    // The save just written becomes the value file; FLAG_USER_VALUE_FILE below keeps the default
    // name from replacing it.
    strcpy(ValueFileName, adapter.saveFile);
    // Cleared so that the comparison cannot succeed on bytes left from the first run. The serial
    // number is the same both times, as it is part of the image.
    memset(NvramImage, 0, sizeof NvramImage);
    txptest::ProgramAdapterNvram(adapter.ioBase, adapter.gen2, 1345001, FLAG_USER_VALUE_FILE);
    ASSERT_EQ(STATUS_OK, status);
    EXPECT_EQ(written, std::vector<uint8_t>(NvramImage, NvramImage + NVRAM_IMAGE_SIZE));
    std::string saved = ReadFile(adapter.saveFile);
    // Matching from line end to line end also checks that the column spacing of the definition and
    // the trailing blank of the string are kept.
    EXPECT_NE(std::string::npos,
              saved.find("\r\nSignature                    \"4\"          = \"TXP \"\r\n"));
    EXPECT_NE(std::string::npos,
              saved.find("\r\nVendor                       \"3\"          = \"NVX\"\r\n"));
  }
}

}  // namespace
