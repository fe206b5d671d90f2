// Image assembly on the default simulated machine: what the definition and
// value files put into the NOVRAM of the adapter at 0x300, read back from it.
#include "nvdef/image_assembly.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "novram/nvram_protocol.h"
#include "nvdef/definition_file.h"
#include "nvdef/save_file.h"
#include "program_state.h"
#include "run_flags.h"
#include "support/nvdef_helpers.h"
#include "support/nvram_helpers.h"
#include "support/test_support.h"

namespace {

using txptest::OpenDefinition;
using txptest::WriteFile;
using Bytes = std::vector<uint8_t>;

// Each test writes a definition and a value file, runs ProgramNvramFromFiles and compares three
// results: the console text, the image in NvramImage and the simulated adapter's NOVRAM. Assemble
// sets the globals the assembly depends on, then starts it. The assembly pairs definition lines
// with value lines by position, packs the values into the image from bit 0 upwards, adds serial
// number and checksum, and writes the image out. Expected images come from Sealed. A refusal at
// any step must leave the NOVRAM unchanged.
const std::string PROGRAMING = "\r\nPrograming NOVRAM at Address 0300\n\r";
const std::string LOADED = "\r\nNOVRAM at Address 0300 Loaded Successfully\n\r";
const std::string PROMPT = "\nEnter Serial Number for adapter at I/O address 0300: ";

class ProgramNvram : public testing::Test {
 protected:
  // Nothing below makes sense without the simulated machine, so a test stops here if it did not
  // open.
  void SetUp() override { ASSERT_TRUE(machine_.opened()); }

  // Runs the assembly for the adapter at 0x300 as the dispatcher starts it;
  // an empty values text leaves the value file out.
  std::string Assemble(std::string_view definition, std::string_view values,
                       uint16_t flags = FLAG_KEEP_SERIAL, uint32_t serialNumber = 0) {
    OpenDefinition(definition);
    if (!values.empty()) {
      WriteFile("nvramfc.dat", values);
    }
    // Assigned rather than combined, so flags from an earlier assembly in the same test do not
    // carry over.
    RunFlags = flags;
    SerialNumber = serialNumber;
    IoBase = 0x300;
    AdapterAddress = 0x30E;
    // Takes no argument, so the adapter addresses are set before it is called.
    NvramDeselect();
    txptest::OutputCapture capture;
    ProgramNvramFromFiles();
    return capture.Take();
  }

  // What the simulated adapter holds, as opposed to Image(), which is the buffer the program
  // built. Comparing the two shows that the buffer reached the adapter.
  Bytes Nvram() const { return txptest::ReadBytes(machine_.dir() / "adapter0.nvram"); }
  Bytes Image() const { return Bytes(NvramImage, NvramImage + NVRAM_IMAGE_SIZE); }
  Bytes ImageStart(size_t count) const { return Bytes(NvramImage, NvramImage + count); }

  txptest::TempDir dir_;
  txptest::TestMachine machine_;
};

// An image that begins with start, carries the serial number and is sealed.
Bytes Sealed(const Bytes& start, uint32_t serialNumber) {
  // The bytes after start stay zero; start must not be longer than NVRAM_IMAGE_SIZE.
  Bytes image(NVRAM_IMAGE_SIZE, 0);
  std::copy(start.begin(), start.end(), image.begin());
  // The serial number goes in before sealing because the checksum covers its bytes.
  txptest::StampSerial(&image, serialNumber);
  txptest::SealNvram(&image);
  return image;
}

std::string Repeat(const std::string& line, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += line;
  }
  return text;
}

// 64 fields of 32 bits are 2048 bits, exactly the 256 bytes of the image, so one more field of
// width 1 no longer fits.
const std::string WHOLE_IMAGE_DEFINITION = Repeat("W - 4294967295 =\r\n", 64);

// The second byte holds two fields: Options is 5 in the low three bits and Speed is 1 in the five
// above, giving 0x0D. Limit is 1000, or 0x03E8, stored low byte first as E8 03.
TEST_F(ProgramNvram, SampleLayoutIsWrittenWithSerialAndChecksum) {
  EXPECT_EQ(PROGRAMING + LOADED,
            Assemble(txptest::SAMPLE_DEFINITION, txptest::SAMPLE_VALUES, FLAG_KEEP_SERIAL, 12345));
  EXPECT_EQ(STATUS_OK, status);
  EXPECT_EQ(Sealed({0x02, 0x0D, 0x41, 0x42, 0x00, 0x00, 0xE8, 0x03}, 12345), Image());
  EXPECT_EQ(Image(), Nvram());
}

// A field is as wide as the run of one bits at the bottom of its mask, and values are combined
// without being masked. Options = 9 therefore sets bit 3, the lowest bit of Speed. Mask 6 has its
// lowest bit clear, so its width is 0 and 3 and 16 meet in one byte as 0x13. Pad takes 30 bits, so
// X = 15 covers bits 30 to 33 and gives C0 and 03. When values run out the assembly ends normally.
TEST_F(ProgramNvram, FieldsAreLaidDownBitByBit) {
  struct Case {
    const char* what;
    std::string definition;
    std::string values;
    Bytes start;
  };
  const Case cases[] = {
      {"a value wider than its field runs into the next",
       std::string(txptest::SAMPLE_DEFINITION),
       "Version = 2\r\nOptions = 9\r\nSpeed = 0\r\n",
       {0x02, 0x09}},
      {"a field of width 0 shares its offset",
       "Zero - 6 =\r\nByte - 255 =\r\n",
       "Zero = 3\r\nByte = 16\r\n",
       {0x13}},
      {"a field across a byte and a 32-bit boundary",
       "Pad - 1073741823 =\r\nX - 15 =\r\n",
       "Pad = 0\r\nX = 15\r\n",
       {0x00, 0x00, 0x00, 0xC0, 0x03}},
      {"fewer values than fields",
       std::string(txptest::SAMPLE_DEFINITION),
       "; two only\r\nVersion = 2\r\nOptions = 5\r\n",
       {0x02, 0x05}},
      {"values left over are never read", "A - 255 =\r\n", "A = 7\r\nB = x\r\n", {0x07}},
      {"no field lines at all", "; only a comment\r\n", "A = 7\r\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PROGRAMING + LOADED, Assemble(c.definition, c.values, FLAG_KEEP_SERIAL, 12345));
    EXPECT_EQ(STATUS_OK, status);
    EXPECT_EQ(Sealed(c.start, 12345), Image());
  }
}

// The byte is 0x09. Read back through the masks, its low three bits give Options 1 and the bit
// that ran over gives Speed 1.
TEST_F(ProgramNvram, ValueTooWideShowsAsMaskedInASaveFile) {
  Assemble(txptest::SAMPLE_DEFINITION, "Version = 2\r\nOptions = 9\r\nSpeed = 0\r\n");
  SaveNvramToFile();
  std::string saved = txptest::ReadFile("nx4xnvrm.sav");
  EXPECT_NE(std::string::npos, saved.find("\r\nOptions - 7 = 1\r\nSpeed - 31 = 1\r\n")) << saved;
}

// All-ones values fill every byte, so any byte that differs was set afterwards. 2599999 is
// 0x27AC3F, and its top byte 0x27 shows at 0x17. The byte at 0x13 keeps the file's value unless
// FLAG_SECOND_CHIP is set.
TEST_F(ProgramNvram, SerialNumberAndChecksumOverrideTheValueFile) {
  std::string allOnes = Repeat("W = 4294967295\r\n", 64);
  Bytes ones(NVRAM_IMAGE_SIZE, 0xFF);
  Assemble(WHOLE_IMAGE_DEFINITION, allOnes, FLAG_KEEP_SERIAL, 2599999);
  EXPECT_EQ(Sealed(ones, 2599999), Image());
  EXPECT_EQ(0xFF, NvramImage[0x13]);
  EXPECT_EQ(0x27, NvramImage[0x17]);

  Assemble(WHOLE_IMAGE_DEFINITION, allOnes, FLAG_KEEP_SERIAL | FLAG_SECOND_CHIP, 2599999);
  // Changed before Sealed runs, since the expected checksum has to include it.
  ones[0x13] = 0x01;
  EXPECT_EQ(Sealed(ones, 2599999), Image());
}

TEST_F(ProgramNvram, ChecksumMakesTheByteSumZero) {
  // 18 bytes of 0xFF and one of 0x46 add up to 0x1234.
  std::string values = Repeat("B = 255\r\n", 18) + "B = 70\r\n";
  Assemble(Repeat("B - 255 =\r\n", 19), values);
  // The low byte of 0x1234 is 0x34, and 0x34 + 0xCC is 0x100, which leaves a low byte of zero. The
  // serial number is 0 here and adds nothing to the sum.
  EXPECT_EQ(0xCC, NvramImage[0xFF]);
}

TEST_F(ProgramNvram, FieldsFillingTheImageExactlyAreAccepted) {
  // The last field's surplus bits and a width-0 field at the very end fall
  // past the image and are dropped.
  std::string definition =
      Repeat("W - 4294967295 =\r\n", 63) + "Last - 16777215 =\r\nCheck - 255 =\r\nAfter - 6 =\r\n";
  std::string values =
      Repeat("W = 0\r\n", 63) + "Last = 1\r\nCheck = 65535\r\nAfter = 4294967295\r\n";
  // 63 fields of 32 bits fill 252 bytes, so the 24-bit field starts at 0xFC and the 8-bit field
  // lands on 0xFF, where the checksum replaces its value.
  Bytes start(0xFC, 0);
  start.push_back(0x01);
  EXPECT_EQ(PROGRAMING + LOADED, Assemble(definition, values));
  EXPECT_EQ(STATUS_OK, status);
  EXPECT_EQ(Sealed(start, 0), Image());
}

TEST_F(ProgramNvram, RefusalsLeaveTheNovramAsItWas) {
  struct Case {
    const char* what;
    std::string definition;
    std::string values;
    std::string message;
    // With the serial number kept there is no prompt; the last row clears the flag to show that a
    // refusal comes before the question.
    uint16_t flags = FLAG_KEEP_SERIAL;
  };
  const std::string def(txptest::SAMPLE_DEFINITION);
  const Case cases[] = {
      {"no value file", def, "", "\nError trying to open nvramfc.dat\n"},
      {"a bad value line", def, "; c\r\nVersion = 2\r\nOptions = x\r\n",
       "\nInvalid source line number 3.\n"},
      {"a bad definition line", def + "Bad - 0 =\r\n", std::string(txptest::SAMPLE_VALUES),
       "\nInvalid source line number 7.\n"},
      {"a value line too long", def, "Version = 2" + std::string(89, ' ') + "\r\n",
       "\nSource 1 too long. Line exceeds 100 characters\n"},
      {"a field past the last bit", WHOLE_IMAGE_DEFINITION + "Over - 1 =\r\n",
       Repeat("W = 0\r\n", 65), "\nInvalid source line number 65.\n"},
      {"quiet", def, "", "", FLAG_KEEP_SERIAL | FLAG_QUIET},
      {"no prompt after a refusal", def, "Version = x\r\n", "\nInvalid source line number 1.\n", 0},
  };
  // Taken once before the loop, so a write in any row would show in that row and the ones after
  // it.
  const Bytes before = Nvram();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Assemble leaves an existing file alone when values is empty, so the file from an earlier row
    // would hide the missing-file case.
    std::filesystem::remove("nvramfc.dat");
    // An answer is ready in case the program asks, and the expected text without a prompt shows
    // that it did not.
    txptest::SetConsoleInput("1234567a12345\n");
    std::string prefix = (c.flags & FLAG_QUIET) != 0 ? "" : PROGRAMING;
    EXPECT_EQ(prefix + c.message, Assemble(c.definition, c.values, c.flags));
    EXPECT_EQ(STATUS_FAILED, status);
    EXPECT_EQ(before, Nvram());
  }
}

// Each file holds a different number, so the first image byte tells which one was read. The
// upper-case name also shows that the default file is found whatever its case.
TEST_F(ProgramNvram, ValueFileIsChosenByGenerationUnlessNamed) {
  WriteFile("nvram46.dat", "A = 46\r\n");
  WriteFile("NVRAMFC.DAT", "A = 45\r\n");
  Assemble("A - 255 =\r\n", "", FLAG_KEEP_SERIAL);
  EXPECT_EQ(45, NvramImage[0]);
  Assemble("A - 255 =\r\n", "", FLAG_KEEP_SERIAL | FLAG_GEN2);
  EXPECT_EQ(46, NvramImage[0]);
  // Without FLAG_USER_VALUE_FILE the assembly itself puts the default name into ValueFileName.
  EXPECT_STREQ("nvram46.dat", ValueFileName);

  WriteFile("mine.dat", "A = 7\r\n");
  strcpy(ValueFileName, "mine.dat");
  // With the flag set the name must survive for either generation.
  for (uint16_t generation : {uint16_t{0}, FLAG_GEN2}) {
    Assemble("A - 255 =\r\n", "", FLAG_KEEP_SERIAL | FLAG_USER_VALUE_FILE | generation);
    EXPECT_EQ(7, NvramImage[0]);
    EXPECT_STREQ("mine.dat", ValueFileName);
  }
  // Both default files still exist at this point, so the error shows that a missing named file is
  // not replaced by a default.
  strcpy(ValueFileName, "absent.dat");
  EXPECT_EQ(PROGRAMING + "\nError trying to open absent.dat\n",
            Assemble("A - 255 =\r\n", "", FLAG_KEEP_SERIAL | FLAG_USER_VALUE_FILE));
}

TEST_F(ProgramNvram, EveryAssemblyReadsTheDefinitionFromItsFirstLine) {
  std::string definition = "; c\r\nA - 255 =\r\nB - 255 =\r\nBad - 0 =\r\n";
  std::string values = "A = 1\r\nB = 2\r\nC = 3\r\n";
  EXPECT_EQ(PROGRAMING + "\nInvalid source line number 4.\n", Assemble(definition, values));
  // The definition file is left after the refused line; the next assembly
  // starts again at line 1 and counts from there.
  txptest::OutputCapture capture;
  ProgramNvramFromFiles();
  EXPECT_EQ(PROGRAMING + "\nInvalid source line number 4.\n", capture.Take());

  OpenDefinition("A - 255 =\r\n");
  uint32_t mask = 0;
  // Uses up the only field line by hand. Without a return to the start the assembly would find no
  // field, and the 1 still in the value file would not reach the image.
  ASSERT_TRUE(ReadDefinitionLine(nullptr, &mask));
  txptest::OutputCapture again;
  ProgramNvramFromFiles();
  EXPECT_EQ(PROGRAMING + LOADED, again.Take());
  EXPECT_EQ(1, NvramImage[0]);
}

// The first answer is refused and the question repeated. The second is accepted, and the digits
// after its letter, 12345, are stamped in place of the 999 set beforehand.
TEST_F(ProgramNvram, SerialNumberIsAskedForUntilAcceptedUnlessKept) {
  txptest::SetConsoleInput("12345\n1234567A12345\n");
  EXPECT_EQ(PROGRAMING + PROMPT + "\nInvalid Serial Number" + PROMPT + LOADED,
            Assemble(txptest::SAMPLE_DEFINITION, txptest::SAMPLE_VALUES, 0, 999));
  EXPECT_EQ(STATUS_OK, status);
  EXPECT_EQ(Sealed({0x02, 0x0D, 0x41, 0x42, 0x00, 0x00, 0xE8, 0x03}, 12345), Image());
}

// An empty answer ends the run with a status of its own and without an error message. It comes
// after the image fields are assembled but before the adapter is written.
TEST_F(ProgramNvram, EmptySerialNumberWritesNothing) {
  const Bytes before = Nvram();
  txptest::SetConsoleInput("\n");
  EXPECT_EQ(PROGRAMING + PROMPT, Assemble(txptest::SAMPLE_DEFINITION, txptest::SAMPLE_VALUES, 0));
  EXPECT_EQ(STATUS_NO_SERIAL, status);
  EXPECT_EQ(before, Nvram());
}

}  // namespace
