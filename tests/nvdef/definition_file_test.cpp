// The definition and value line readers on files as a DOS disk holds them.
#include "nvdef/definition_file.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/dos_file.h"
#include "program_state.h"
#include "run_flags.h"
#include "support/nvdef_helpers.h"
#include "support/test_support.h"

namespace {

using txptest::OpenDefinition;

// The tests feed short texts to the two line readers and compare everything a read leaves behind:
// the value returned, the globals status, FieldIsString and LineBuffer, the line counters, the
// console output and the echo file. DefinitionLines drains a whole definition through
// ReadDefinitionLine, while ValueLines builds on it and takes a single value line through
// ReadValueLine. Both readers return false at the end of the file as well as on a refused line, so
// status is what tells the two apart. Because that state is global, the fixture resets it on both
// sides of each test.
struct Field {
  uint32_t mask;
  bool isString;
  std::string cutText;
  bool operator==(const Field&) const = default;
  friend void PrintTo(const Field& field, std::ostream* out) {
    *out << "{" << field.mask << (field.isString ? ", string, \"" : ", numeric, \"")
         << field.cutText << "\"}";
  }
};

// Every field ReadDefinitionLine returns until it returns false.
struct DefinitionRead {
  std::vector<Field> fields;
  // Console output of the whole read, which is where refusal messages appear.
  std::string output;
  // Bytes the reader copied to the echo file, which are the comment and blank lines but not the
  // field lines.
  std::string echo;
};

class DefinitionLines : public testing::Test {
 protected:
  void SetUp() override { ResetProgramState(); }
  void TearDown() override { ResetProgramState(); }

  // Leaves status as the caller set it, so a test can preload a value and see whether the read
  // changed it.
  DefinitionRead ReadDefinition(std::string_view text) {
    OpenDefinition(text);
    UniqueFile echo(fopen("echo.txt", "wb"));
    DefinitionRead read;
    txptest::OutputCapture capture;
    uint32_t mask = 0;
    // The loop stops at the first refused line too, so lines after it are not read.
    while (ReadDefinitionLine(echo.get(), &mask)) {
      // FieldIsString and LineBuffer describe only the line just read, so they are copied before
      // the next call replaces them.
      read.fields.push_back({mask, FieldIsString, LineBuffer});
    }
    read.output = capture.Take();
    // The echo file has to be closed before it is read back, or bytes still in the stream's buffer
    // would be missing.
    echo.reset();
    read.echo = txptest::ReadFile("echo.txt");
    return read;
  }

  txptest::TempDir dir_;
};

// Longer than the 99 characters a field or value line may have. Behind a semicolon it is accepted
// as a comment, on its own it is refused as too long.
const std::string LONG_150(150, 'x');

// A numeric field takes its mask from the number after the minus sign, a string field from the
// digit in quotes: 4 characters give 32 one bits, 4294967295. The count of 6 is one comment line
// plus five field lines, so reaching the end of the file adds nothing.
TEST_F(DefinitionLines, SampleLayoutGivesMasksKindsAndCutTexts) {
  DefinitionRead read = ReadDefinition(txptest::SAMPLE_DEFINITION);
  std::vector<Field> expected = {{255, false, "Version - 255 ="},
                                 {7, false, "Options - 7 ="},
                                 {31, false, "Speed - 31 ="},
                                 {4294967295u, true, "Tag \"4\" ="},
                                 {65535, false, "Limit - 65535 ="}};
  EXPECT_EQ(expected, read.fields);
  EXPECT_EQ(STATUS_OK, status);
  EXPECT_EQ("", read.output);
  EXPECT_EQ("; sample layout\r\n", read.echo);
  EXPECT_EQ(6, DefinitionLineNumber);
}

// The first minus sign or quote decides the kind, and the first digits after it give the mask:
// "Port-2 Speed - 3" yields 2, and "-x 12 y" yields 12. A mask of 0 is refused, which is why 0x10
// fails, its digits ending at the x. Numbers wrap at 32 bits, so 4294967296 becomes 0 and is
// refused while 4294967297 becomes 1 and passes. A string length above 4 still gives 32 bits.
TEST_F(DefinitionLines, FieldLinesAndWhatTheyYield) {
  struct Case {
    const char* line;
    bool accepted;
    uint32_t mask;
    bool isString;
    // The line up to and including the first equals sign after the digits, or the whole line when
    // there is none. An equals sign further left does not count.
    const char* cutText;
  };
  const Case cases[] = {
      {"Retries - 0x10 =", false, 0, false, ""},
      {"Port-2 Speed - 3 =", true, 2, false, "Port-2 Speed - 3 ="},
      {"Wrap - 4294967296 =", false, 0, false, ""},
      {"Wrap - 4294967297 =", true, 1, false, "Wrap - 4294967297 ="},
      {"Skip -x 12 y = comment", true, 12, false, "Skip -x 12 y ="},
      {"Quote first \"3\" - 9 =", true, 16777215, true, "Quote first \"3\" - 9 ="},
      {"Minus first - 9 \"3\" =", true, 9, false, "Minus first - 9 \"3\" ="},
      {"No marker 12 =", false, 0, false, ""},
      {"No digit \" =", false, 0, false, ""},
      {"S1 \"1\" =", true, 255, true, "S1 \"1\" ="},
      {"S2 \"2\" =", true, 65535, true, "S2 \"2\" ="},
      {"S3 \"3\" =", true, 16777215, true, "S3 \"3\" ="},
      {"S5 \"5\" =", true, 4294967295u, true, "S5 \"5\" ="},
      {"S0 \"0\" =", false, 0, false, ""},
      {"  Lead=in - 8 = the first equals sign after the digits cuts", true, 8, false,
       "  Lead=in - 8 ="},
      {"No equals - 31", true, 31, false, "No equals - 31"},
      {"Equals before = - 31", true, 31, false, "Equals before = - 31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // ReadDefinition does not reset status, so a refusal in one row would otherwise show up in the
    // next.
    status = STATUS_OK;
    DefinitionRead read = ReadDefinition(std::string(c.line) + "\r\n");
    if (c.accepted) {
      EXPECT_EQ((std::vector<Field>{{c.mask, c.isString, c.cutText}}), read.fields);
      EXPECT_EQ(STATUS_OK, status);
      EXPECT_EQ("", read.output);
      // By now the reader has also met the end of the file, so this checks that the answer for the
      // last field line outlives that call.
      EXPECT_EQ(std::string(c.cutText).back() == '=', FieldLineHasEqualsSign());
    } else {
      EXPECT_TRUE(read.fields.empty());
      EXPECT_EQ(STATUS_FAILED, status);
      EXPECT_EQ("\nInvalid source line number 1.\n", read.output);
    }
  }
}

// The length limit does not apply to these lines. With 120 blanks in front, the semicolon lies
// beyond the first 99 characters and the line must still be known as a comment. The bare LF after
// "; after" is echoed as CR LF, and the last field line counts although it has no line end.
TEST_F(DefinitionLines, BlankAndCommentLinesOfAnyLengthAreEchoedWholeAndCounted) {
  std::string longComment = "; " + LONG_150;
  std::string text = "; one\r\n\r\n \t\v\f\r\n   ; indented\r\n" + longComment + "\r\n" +
                     std::string(120, ' ') + "; far in\r\n" + std::string(130, ' ') +
                     "\r\nA - 1 =\r\n; after\nB - 3 =";
  DefinitionRead read = ReadDefinition(text);
  EXPECT_EQ((std::vector<Field>{{1, false, "A - 1 ="}, {3, false, "B - 3 ="}}), read.fields);
  EXPECT_EQ("; one\r\n\r\n \t\v\f\r\n   ; indented\r\n" + longComment + "\r\n" +
                std::string(120, ' ') + "; far in\r\n" + std::string(130, ' ') + "\r\n; after\r\n",
            read.echo);
  EXPECT_EQ(10, DefinitionLineNumber);
  EXPECT_EQ(STATUS_OK, status);
}

TEST_F(DefinitionLines, RefusedLineIsReportedWithItsWholeLineNumber) {
  DefinitionRead read = ReadDefinition("; one\r\n" + std::string("; ") + LONG_150 +
                                       "\r\nA - 1 =\r\nB - 1 =\r\nC - 0 =\r\nD - 1 =\r\n");
  EXPECT_EQ(2u, read.fields.size());
  EXPECT_EQ("\nInvalid source line number 5.\n", read.output);
  EXPECT_EQ(STATUS_FAILED, status);
}

TEST_F(DefinitionLines, FieldLineOver99CharactersIsRefusedAsTooLong) {
  std::string name(100 - 8, 'n');  // with " - 255 =" the line is 100 characters
  DefinitionRead read = ReadDefinition("; c\r\n" + name + " - 255 =\r\nB - 1 =\r\n");
  EXPECT_TRUE(read.fields.empty());
  EXPECT_EQ("\nSource 2 too long. Line exceeds 100 characters\n", read.output);
  EXPECT_EQ(STATUS_FAILED, status);
  EXPECT_EQ("; c\r\n", read.echo);
}

// The line end is not part of the 99 characters. Both shapes are tried, as one line is cut at its
// very last character and the other has no equals sign to cut at.
TEST_F(DefinitionLines, FieldLineOf99CharactersFitsOnceCut) {
  std::string atEnd = std::string(99 - 8, 'n') + " - 255 =";
  std::string noEquals = std::string(99 - 6, 'm') + " - 255";
  ASSERT_EQ(99u, atEnd.size());
  ASSERT_EQ(99u, noEquals.size());
  DefinitionRead read = ReadDefinition(atEnd + "\r\n" + noEquals + "\r\n");
  EXPECT_EQ((std::vector<Field>{{255, false, atEnd}, {255, false, noEquals}}), read.fields);
  EXPECT_EQ(STATUS_OK, status);
}

// Ctrl-Z, byte 0x1A, ends the file even with text after it, so D is not returned and status stays
// as it was.
TEST_F(DefinitionLines, LfLineEndsAndCtrlZAreReadAsOnDos) {
  // The literal is split after \x1A because the D that follows is a hexadecimal digit and would be
  // taken into the escape.
  DefinitionRead read = ReadDefinition(
      "A - 1 =\nB - 3 = x\r\nC - 7 =\x1A"
      "D - 15 =\r\n");
  EXPECT_EQ(
      (std::vector<Field>{{1, false, "A - 1 ="}, {3, false, "B - 3 ="}, {7, false, "C - 7 ="}}),
      read.fields);
  EXPECT_EQ(STATUS_OK, status);
}

// Starting from a status other than STATUS_OK shows that the end of the file neither sets a
// failure nor resets the value.
TEST_F(DefinitionLines, EndOfFileLeavesStatusAlone) {
  status = STATUS_NO_SERIAL;
  DefinitionRead read = ReadDefinition("; nothing but comments\r\n");
  EXPECT_TRUE(read.fields.empty());
  EXPECT_EQ(STATUS_NO_SERIAL, status);
  EXPECT_EQ("", read.output);
}

// One line for each kind of refusal, a zero mask and an overlong line. The flag mutes the message
// only, and status must still turn to failed.
TEST_F(DefinitionLines, QuietRefusalPrintsNothing) {
  RunFlags |= FLAG_QUIET;
  for (const std::string& line : {std::string("A - 0 ="), LONG_150}) {
    status = STATUS_OK;
    EXPECT_EQ("", ReadDefinition(line + "\r\n").output);
    EXPECT_EQ(STATUS_FAILED, status);
  }
}

// Value lines, each read for a field of the kind given.
struct ValueRead {
  bool accepted;
  // Compared only for accepted lines; it starts at 0.
  uint32_t value;
  std::string output;
};

// Derives from DefinitionLines for its resets and its temporary directory.
class ValueLines : public DefinitionLines {
 protected:
  // Reads up to the first value line and no further, so a later line in the text has no effect on
  // the result.
  ValueRead ReadValue(std::string_view text, bool isString) {
    txptest::WriteFile("values.dat", text);
    UniqueFile file(fopen("values.dat", "r"));
    // A definition line would normally set this. Here the test chooses the kind, which decides
    // whether digits or a quoted text is looked for.
    FieldIsString = isString;
    status = STATUS_OK;
    // The reader counts on from the present number, so a test that reads two files needs the count
    // restarted for the second.
    ValueLineNumber = 0;
    txptest::OutputCapture capture;
    ValueRead read{false, 0, ""};
    read.accepted = ReadValueLine(file.get(), &read.value);
    read.output = capture.Take();
    return read;
  }
};

// The value is looked for after the first equals sign, so the 7 in "Speed 7 = 1" is passed over,
// and so is a minus sign. Numbers wrap at 32 bits, and unlike a mask a value of 0 is accepted. A
// string puts its first character in the lowest byte: "ABCDE" gives 0x44434241 with the E dropped.
// The byte 0xE9 must not be sign-extended, hence 0x20E9. Both quotes are required.
TEST_F(ValueLines, ValueLinesAndWhatTheyYield) {
  struct Case {
    const char* line;
    bool isString;
    bool accepted;
    uint32_t value;
  };
  const Case cases[] = {
      {"Speed = -5", false, true, 5},
      {"Speed = 12abc", false, true, 12},
      {"Speed 7 = 1", false, true, 1},
      {"Speed = 0", false, true, 0},
      {"Limit = 4294967295", false, true, 4294967295u},
      {"Limit = 4294967296", false, true, 0},
      {"Speed = 1 = 2", false, true, 1},
      {"Speed =", false, false, 0},
      {"Speed = x", false, false, 0},
      {"Speed 5", false, false, 0},
      {"Tag = \"ABCDE\"", true, true, 0x44434241},
      {"Tag = \"A\"", true, true, 0x41},
      {"Tag = \"\"", true, true, 0},
      {"Tag = \"\xE9 \"", true, true, 0x20E9},
      {"Tag \"4\" = \"AB\" trailing", true, true, 0x4241},
      {"Tag = AB", true, false, 0},
      {"Tag = \"AB", true, false, 0},
      {"Tag \"AB\"", true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ValueRead read = ReadValue(std::string(c.line) + "\r\n", c.isString);
    EXPECT_EQ(c.accepted, read.accepted);
    if (c.accepted) {
      EXPECT_EQ(c.value, read.value);
      EXPECT_EQ(STATUS_OK, status);
      EXPECT_EQ("", read.output);
    } else {
      EXPECT_EQ(STATUS_FAILED, status);
      EXPECT_EQ("\nInvalid source line number 1.\n", read.output);
    }
  }
}

TEST_F(ValueLines, CommentsAndBlankLinesAreSkippedAndCounted) {
  ValueRead read = ReadValue("; one\r\n\r\n; " + LONG_150 + "\r\n  \r\nSpeed = 9\r\n", false);
  EXPECT_TRUE(read.accepted);
  EXPECT_EQ(9u, read.value);
  EXPECT_EQ(5, ValueLineNumber);
  ValueRead refused = ReadValue("; one\r\n\r\nSpeed\r\n", false);
  EXPECT_FALSE(refused.accepted);
  EXPECT_EQ("\nInvalid source line number 3.\n", refused.output);
}

// "Speed = 1" is 9 characters and 91 blanks make 100, so trailing blanks count towards the limit.
TEST_F(ValueLines, ValueLineOver99CharactersIsRefusedAsTooLong) {
  std::string line100 = "Speed = 1" + std::string(91, ' ');
  ValueRead read = ReadValue("; c\r\n; c\r\n" + line100 + "\r\nSpeed = 2\r\n", false);
  EXPECT_FALSE(read.accepted);
  EXPECT_EQ(STATUS_FAILED, status);
  EXPECT_EQ("\nSource 3 too long. Line exceeds 100 characters\n", read.output);
  // Dropping the first letter leaves 99 characters. The line is accepted although its name is now
  // "peed", as the reader does not compare names.
  ValueRead line99 = ReadValue(line100.substr(1) + "\r\n", false);
  EXPECT_TRUE(line99.accepted);
  EXPECT_EQ(1u, line99.value);
}

// The last line has no line end here. False together with STATUS_OK and no message is how a caller
// sees that the values have run out.
TEST_F(ValueLines, EndOfFileLeavesStatusAlone) {
  ValueRead read = ReadValue("; only a comment", false);
  EXPECT_FALSE(read.accepted);
  EXPECT_EQ(STATUS_OK, status);
  EXPECT_EQ("", read.output);
}

}  // namespace
