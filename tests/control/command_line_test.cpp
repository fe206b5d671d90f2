// The switch parser: what each command line leaves in the program-wide state.
#include "control/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "program_state.h"
#include "run_flags.h"
#include "support/test_support.h"

namespace {

// One row of the table. Flags, letter, address and file names are compared only when result is
// PARSE_CONTINUE; a PARSE_ERROR row is held to its result and output alone.
struct ParseCase {
  std::string commandLine;
  int result;
  // The whole expected flag word, not just the bits a switch adds: "/F 400" still has KEEP, while
  // "/D 300" has lost it because /D replaces the word.
  uint16_t runFlags;
  char operationCode;
  uint16_t adapterAddress;
  // The defaults of these last members are the state after a reset, so a row spells them out only
  // to reach a later member or to expect a changed name.
  const char* valueFile = "nvramfc.dat";
  const char* romFileGen1 = "nx45rom.bin";
  const char* output = "";
};

struct ParseOutcome {
  int result;
  std::string output;
};

// Resets the program-wide state first, then leaves what the parser stored there for the caller to
// inspect. The line is split at white space, so an argument cannot contain a blank, and there is
// no program name in front: "" gives zero arguments.
ParseOutcome Parse(const std::string& commandLine) {
  ResetProgramState();
  std::vector<std::string> words;
  std::istringstream stream(commandLine);
  for (std::string word; stream >> word;) {
    words.push_back(word);
  }
  // The pointers are taken in a second loop, once words has stopped growing. A push_back may move
  // the strings, and pointers taken earlier would then dangle.
  std::vector<char*> arguments;
  for (std::string& word : words) {
    arguments.push_back(word.data());
  }
  txptest::OutputCapture capture;
  int result = ParseCommandLine(static_cast<int>(arguments.size()), arguments.data());
  return {result, capture.Take()};
}

// KEEP is expected even for the empty command line, so it is part of the state a reset leaves. /P
// clears it, and so do the switches that replace the word.
constexpr uint16_t KEEP = FLAG_KEEP_SERIAL;
constexpr uint16_t ALL = FLAG_ALL_ADAPTERS;
const char* const UNKNOWN = "\nUnknown option entered.\n";
const char* const MISSING = "\nMissing Address Parameter.\n";

// Many rows come in pairs that differ only in order. "/Q /D 300" loses FLAG_QUIET because /D
// replaces the word, whereas "/D 300 /Q" adds it afterwards. Addresses are read as hexadecimal and
// cut to 16 bits: 12300 becomes 0x2300, and 0x10000 becomes 0, which counts as no address, so the
// word is then taken for an unknown option. "abc.dat" stops at the dot and gives 0xABC. A switch
// without an address can use an earlier one: "/L 300 /D" dumps 0x300, but "/D" alone is an error.
const ParseCase CASES[] = {
    {"", PARSE_CONTINUE, KEEP, 0, 0},
    {"/L 300", PARSE_CONTINUE, KEEP | FLAG_WRITE_NVRAM, 'l', 0x300},
    {"-l 300", PARSE_CONTINUE, KEEP | FLAG_WRITE_NVRAM, 'l', 0x300},
    {"xLock 300", PARSE_CONTINUE, KEEP | FLAG_WRITE_NVRAM, 'l', 0x300},
    {"/L", PARSE_CONTINUE, KEEP | FLAG_WRITE_NVRAM | ALL, 'l', 0},
    {"/Q /D 300", PARSE_CONTINUE, FLAG_SAVE_NVRAM, 'd', 0x300},
    {"/D 300 /Q", PARSE_CONTINUE, FLAG_SAVE_NVRAM | FLAG_QUIET, 'd', 0x300},
    {"/I /M /T /W 400", PARSE_CONTINUE, FLAG_SAVE_FLASH, 'w', 0x400},
    {"/U /Q", PARSE_CONTINUE, FLAG_UPDATE_DEFAULTS | ALL, 'u', 0},
    {"/U 300", PARSE_CONTINUE, FLAG_UPDATE_DEFAULTS, 'u', 0x300},
    {"/U /N my.dat", PARSE_ERROR, FLAG_UPDATE_DEFAULTS | ALL, 'u', 0, "nvramfc.dat", "nx45rom.bin",
     UNKNOWN},
    {"/N my.dat /U 300", PARSE_CONTINUE, FLAG_UPDATE_DEFAULTS, 'u', 0x300, "my.dat"},
    {"/U 300 /N my.dat", PARSE_CONTINUE, FLAG_UPDATE_DEFAULTS | FLAG_USER_VALUE_FILE, 'u', 0x300,
     "my.dat"},
    {"/L /F", PARSE_CONTINUE, KEEP | FLAG_WRITE_NVRAM | FLAG_WRITE_FLASH | ALL, 'a', 0},
    {"/L 300 /F", PARSE_CONTINUE, KEEP | FLAG_WRITE_NVRAM | FLAG_WRITE_FLASH, 'a', 0x300},
    {"/L 300 /F /Q", PARSE_CONTINUE, KEEP | FLAG_WRITE_NVRAM | FLAG_WRITE_FLASH, 'a', 0x300},
    {"/F 400", PARSE_CONTINUE, KEEP | FLAG_WRITE_FLASH, 'f', 0x400},
    {"/W 300 /F", PARSE_CONTINUE, FLAG_SAVE_FLASH | FLAG_WRITE_FLASH, 'f', 0x300},
    {"/L 0", PARSE_ERROR, KEEP | FLAG_WRITE_NVRAM | ALL, 'l', 0, "nvramfc.dat", "nx45rom.bin",
     UNKNOWN},
    {"/L abc.dat", PARSE_CONTINUE, KEEP | FLAG_WRITE_NVRAM, 'l', 0xABC},
    {"/L 12300", PARSE_CONTINUE, KEEP | FLAG_WRITE_NVRAM, 'l', 0x2300},
    {"/L 0x10000", PARSE_ERROR, KEEP | FLAG_WRITE_NVRAM | ALL, 'l', 0, "nvramfc.dat", "nx45rom.bin",
     UNKNOWN},
    {"/M /L 300", PARSE_CONTINUE, KEEP | FLAG_WRITE_NVRAM | ALL, 'l', 0x300},
    {"/L 300 /M", PARSE_CONTINUE, KEEP | FLAG_WRITE_NVRAM, 'l', 0x300},
    {"/T", PARSE_CONTINUE, FLAG_DUAL_TEST | ALL, 'a', 0},
    {"/T /L 300", PARSE_CONTINUE, FLAG_DUAL_TEST | ALL | FLAG_WRITE_NVRAM, 'l', 0x300},
    {"/P /Q /I", PARSE_CONTINUE, FLAG_QUIET | FLAG_IGNORE_SUBSYSTEM, 0, 0},
    {"/N", PARSE_CONTINUE, KEEP | FLAG_USER_VALUE_FILE, 0, 0},
    {"/O my.rom", PARSE_CONTINUE, KEEP, 0, 0, "nvramfc.dat", "my.rom"},
    {"/D", PARSE_ERROR, KEEP, 0, 0, "nvramfc.dat", "nx45rom.bin", MISSING},
    {"/W xyz /L 300", PARSE_ERROR, KEEP, 0, 0, "nvramfc.dat", "nx45rom.bin", MISSING},
    {"/L 300 /D", PARSE_CONTINUE, FLAG_SAVE_NVRAM, 'd', 0x300},
    {"/X /?", PARSE_ERROR, KEEP, 0, 0, "nvramfc.dat", "nx45rom.bin", UNKNOWN},
    {"/", PARSE_ERROR, KEEP, 0, 0, "nvramfc.dat", "nx45rom.bin", UNKNOWN},
    {"/Q /B", PARSE_ERROR, KEEP | FLAG_QUIET, 0, 0, "nvramfc.dat", "nx45rom.bin", UNKNOWN},
};

TEST(CommandLine, EachCommandLineLeavesItsFlagsOperationAndAddress) {
  for (const ParseCase& expected : CASES) {
    SCOPED_TRACE(expected.commandLine);
    ParseOutcome outcome = Parse(expected.commandLine);
    EXPECT_EQ(expected.result, outcome.result);
    EXPECT_EQ(expected.output, outcome.output);
    // After an error the state may be half filled in, so it is not compared.
    if (PARSE_CONTINUE == expected.result) {
      EXPECT_EQ(expected.runFlags, RunFlags);
      EXPECT_EQ(expected.operationCode, OperationCode);
      EXPECT_EQ(expected.adapterAddress, AdapterAddress);
      EXPECT_STREQ(expected.valueFile, ValueFileName);
      EXPECT_STREQ(expected.romFileGen1, RomFileNameGen1);
    }
  }
  // The state is global, so the last row must not leak into the tests that follow.
  ResetProgramState();
}

// "/Q /?" shows that quiet mode does not silence the help. "/? /X" shows that parsing ends there,
// since reaching /X would add the unknown option message and return PARSE_ERROR.
TEST(CommandLine, HelpIsPrintedEvenWhenQuietAndStopsTheParse) {
  const std::string help =
      "\r\nCommand Line Options:\r\n\n"
      " /L xxxx = Write NOVRAM to adapter address xxxx\r\n"
      "           If no address specified then write NOVRAM to all adapters\r\n"
      " /F xxxx = Write Flash to adapter, adapter address = xxxx\r\n"
      "           If no address specified then write Flash to all adapters\r\n"
      " /D xxxx = Copy NOVRAM to file: NX4xNVRM.SAV, adapter address = xxxx\r\n"
      " /W xxxx = Copy Flash to file: NX4xROM.SAV, adapter address = xxxx\r\n"
      " /U xxxx = Update Bios NOVRAM defaults, adapter address = xxxx\r\n"
      "           If no address specified then Update all adapters\r\n"
      " /N <filename.ext> = Use <filename.ext> instead of NVRAMxx.DAT\r\n"
      " /O <filename.ext> = Use <filename.ext> instead of NX45ROM.BIN\r\n"
      " /I      = Ignore Subsystem ID\r\n"
      " /M      = Program all adapters\r\n"
      " /P      = Prompt for Serial Number\r\n"
      " /Q      = Quiet Mode, no messages will be displayed\r\n"
      " /T      = NXA4502 adapter (PRODUCTION TEST USE ONLY)\r\n";
  for (const char* commandLine : {"/?", "/Q /?", "/? /X"}) {
    SCOPED_TRACE(commandLine);
    ParseOutcome outcome = Parse(commandLine);
    EXPECT_EQ(PARSE_HELP_SHOWN, outcome.result);
    EXPECT_EQ(help, outcome.output);
  }
  ResetProgramState();
}

TEST(CommandLine, FileNamesLongerThanTheirBufferAreRefused) {
  // 80 characters is the shortest length refused. The name is not cut to fit: the default names
  // are still in place afterwards.
  std::string longName(80, 'a');
  for (const char* option : {"/N", "/O"}) {
    SCOPED_TRACE(option);
    ParseOutcome outcome = Parse(std::string(option) + " " + longName);
    EXPECT_EQ(PARSE_ERROR, outcome.result);
    EXPECT_EQ("\nFile name too long (at most 79 characters): " + longName + "\n", outcome.output);
    EXPECT_STREQ("nvramfc.dat", ValueFileName);
    EXPECT_STREQ("nx45rom.bin", RomFileNameGen1);
  }
  // The other side of the limit: 79 characters are accepted and stored whole.
  ParseOutcome fits = Parse("/N " + std::string(79, 'b'));
  EXPECT_EQ(PARSE_CONTINUE, fits.result);
  EXPECT_EQ(std::string(79, 'b'), ValueFileName);
  ResetProgramState();
}

}  // namespace
