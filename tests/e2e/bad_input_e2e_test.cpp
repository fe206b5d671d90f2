// Input that is not what the program expects, through the built program: input
// that never ends, a defaults block that does not fit in the flash, machine
// descriptions that try to escape their directory or to break the one-line
// message, a NUL byte in a definition file, and output files that exist under
// another letter case. Each ends with a clear message and a defined exit
// status, and the chips hold what they held unless the run was meant to write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/sim/factory_contents.h"
#include "support/console_texts.h"
#include "support/e2e_runner.h"
#include "support/nvram_helpers.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;
using txptest::BANNER;
using txptest::ReadBytes;
using txptest::RunTxpflash;

// The default machine, made before the run so that its chips can be compared
// afterwards, and the sample files.
class BadInput : public testing::Test {
 protected:
  void SetUp() override {
    for (const auto& entry : fs::directory_iterator(TXP_EXAMPLES_DIR)) {
      fs::copy(entry.path(), entry.path().filename());
    }
    ASSERT_EQ(0, txptest::RunTxpsim({"init"}).exitStatus);
  }
  static std::vector<Bytes> Chips() {
    return {ReadBytes("txpsim/adapter0.nvram"), ReadBytes("txpsim/adapter0.flash"),
            ReadBytes("txpsim/adapter1.nvram"), ReadBytes("txpsim/adapter1.flash")};
  }

  txptest::TempDir dir_;
};

struct EndlessCase {
  const char* name;
  std::vector<std::string> args;
  const char* input;  // "zero": /dev/zero; otherwise the line repeated for ever
};

void PrintTo(const EndlessCase& c, std::ostream* out) { *out << c.name; }

// `yes` writes the line for ever into a FIFO; the program reads it as standard
// input. The runs are quiet: a serial-number prompt
// refusing answers for ever would otherwise print for ever too. The program is
// still reading a second after its start, so only the signal can end it.
class EndlessInput : public BadInput, public testing::WithParamInterface<EndlessCase> {};

TEST_P(EndlessInput, StopsWithinASecondOfSigtermWithTheChipsUntouched) {
  const EndlessCase& c = GetParam();
  std::vector<Bytes> before = Chips();
  std::unique_ptr<txptest::RunningProgram> writer;
  std::string source = "/dev/zero";
  if (std::string("zero") != c.input) {
    ASSERT_EQ(0, mkfifo("endless", 0600));
    source = "endless";
    writer = std::make_unique<txptest::RunningProgram>(
        "/bin/sh",
        std::vector<std::string>{"-c", std::string("exec yes '") + c.input + "' > endless"});
  }
  std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" < " + source, TXPFLASH_BINARY, "/Q"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  txptest::RunningProgram program("/bin/sh", args);
  ASSERT_FALSE(program.EndsWithin(1000)) << "the input ended the run by itself";
  program.Signal(SIGTERM);
  EXPECT_TRUE(program.EndsWithin(1000));
  txptest::RunResult run = program.Wait();
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_EQ("", run.out);
  EXPECT_EQ("txpflash: stopped by SIGTERM; nothing further was started\n", run.err);
  EXPECT_EQ(before, Chips());
}

INSTANTIATE_TEST_SUITE_P(
    Reads, EndlessInput,
    testing::Values(EndlessCase{"SerialPromptOfRefusedAnswers", {"/P", "/L", "300"}, "x"},
                    EndlessCase{"SerialPromptOfZeros", {"/P", "/L", "300"}, "zero"}),
    [](const testing::TestParamInfo<EndlessCase>& param) { return std::string(param.param.name); });

// A line with no end at the address prompt, the menu or as the first value line
// is refused as soon as it is longer than any answer or field line can be.
TEST_F(BadInput, EndlessLineIsRefusedAtOnce) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{},
       BANNER + "Adapter found at I/O address: 0300\nNXA4600 Adapter found at I/O address: "
                "0400\n\nEnter adapter I/O address: \nInput line too long.\n"},
      {{"/M"},
       BANNER +
           "Adapter found at I/O address: 0300\nNXA4600 Adapter found at I/O "
           "address: 0400\n" +
           txptest::MENU + "\nInput line too long.\n"},
  };
  std::vector<Bytes> before = Chips();
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" < /dev/zero", TXPFLASH_BINARY};
    args.insert(args.end(), c.args.begin(), c.args.end());
    txptest::RunningProgram program("/bin/sh", args);
    ASSERT_TRUE(program.EndsWithin(5000));
    txptest::RunResult run = program.Wait();
    EXPECT_EQ(c.out, run.out);
    EXPECT_EQ("", run.err);
    EXPECT_EQ(1, run.exitStatus);
  }
  EXPECT_EQ(before, Chips());
}

// A file to read must be a regular file: a device or a FIFO given as the value
// file or the ROM image, one that never ends or one that nobody writes to, is
// refused at once with its name, before any adapter is touched.
TEST_F(BadInput, InputThatIsNoRegularFileIsRefusedAtOnce) {
  ASSERT_EQ(0, mkfifo("endless", 0600));
  ASSERT_EQ(0, mkfifo("unwritten", 0600));
  txptest::RunningProgram writer("/bin/sh", {"-c", "exec yes ';' > endless"});
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"/L", "300", "/N", "/dev/zero"}, BANNER, "txpflash: not using /dev/zero: it is a device\n"},
      {{"/L", "300", "/N", "endless"}, BANNER, "txpflash: not using endless: it is a FIFO\n"},
      {{"/O", "unwritten", "/F", "300"}, BANNER, "txpflash: not using unwritten: it is a FIFO\n"},
  };
  std::vector<Bytes> before = Chips();
  for (const Case& c : cases) {
    txptest::RunResult run = txptest::RunProgramWithin(5000, TXPFLASH_BINARY, c.args);
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(c.out, run.out);
    EXPECT_EQ(c.err, run.err);
    EXPECT_EQ(1, run.exitStatus);
  }
  EXPECT_EQ(before, Chips());
  // The writer is still there: nobody opened the FIFO for reading.
  EXPECT_FALSE(writer.EndsWithin(0));
  writer.Signal(SIGTERM);
}

// The block's marker at 0x1FFF9 leaves 7 of its 256 bytes inside the flash: the
// update fails as when there is no block, and nothing is written.
TEST_F(BadInput, DefaultsBlockThatRunsPastTheFlashIsNotTaken) {
  Bytes bios = txpsim::BuildBiosImage(1, "1.00");
  const std::string signature = "TXP ";
  auto block = std::search(bios.begin(), bios.end(), signature.begin(), signature.end());
  ASSERT_NE(bios.end(), block);
  *block = 'X';
  const uint8_t lateBlock[] = {'T', 'X', 'P', ' ', 0x01, 0x00};
  std::copy(std::begin(lateBlock), std::end(lateBlock), bios.begin() + 0x1FFF9);
  txptest::WriteBytes("txpsim/adapter0.flash", bios);
  std::vector<Bytes> before = Chips();
  auto run = RunTxpflash({"/U", "300"});
  EXPECT_EQ(BANNER + "\nNo NOVRAM defaults block found in the flash BIOS at I/O Address 0300\n",
            run.out);
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_EQ(before, Chips());
  EXPECT_FALSE(fs::exists("flash.tmp"));
}

TEST_F(BadInput, MachineDescriptionFaultsEndInOneLineNamingTheFile) {
  struct Case {
    std::string json;
    std::string error;
  };
  // An absolute name that leads out of the machine directory, into the test's own.
  const std::string outside = (dir_.path() / "x.nvram").string();
  const Case cases[] = {
      {R"({"format": 1, "devices": [{"generation": 1, "bar0": 1e400}]})",
       "txpsim/machine.json: line 1: the number 1e400 is too large\n"},
      {R"({"format": 1, "devices": [{"generation": 1, "bar0": 769, "nvram_file": ")" + outside +
           R"("}]})",
       "txpsim/machine.json: devices[0].nvram_file: chip file \"" + outside +
           "\" must be a plain file name in the machine directory (no '/', not . or .., no "
           "control characters)\n"},
      {R"({"format": 1, "devices": [{"name": "../up", "generation": 1, "bar0": 769}]})",
       "txpsim/machine.json: devices[0].name: chip file \"../up.nvram\" must be a plain file name "
       "in the machine directory (no '/', not . or .., no control characters)\n"},
      {R"({"format": 1, "devices": [{"generation": 1, "bar0": 769, "flash_file": ".."}]})",
       "txpsim/machine.json: devices[0].flash_file: chip file \"..\" must be a plain file name in "
       "the machine directory (no '/', not . or .., no control characters)\n"},
      {R"({"format": 1, "devices": [], "bad\nkey\u0001": 1})",
       "txpsim/machine.json: unknown key \"bad\\nkey\\x01\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    txptest::WriteFile("txpsim/machine.json", c.json);
    auto run = RunTxpflash({"/L", "300"});
    EXPECT_EQ(BANNER, run.out);
    EXPECT_EQ(c.error, run.err);
    EXPECT_EQ(1, run.exitStatus);
  }
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_FALSE(fs::exists("up.nvram"));
}

// A valid NOVRAM on one generation-1 adapter, for the copies to files.
class SaveFiles : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory("txpsim");
    txptest::WriteFile("txpsim/machine.json",
                       R"({"format": 1, "devices": [{"name": "adapter0", "generation": 1,
                       "bar0": "0x0301"}]})");
    txptest::WriteBytes("txpsim/adapter0.nvram", txptest::ValidNvram(12345));
  }

  txptest::TempDir dir_;
};

TEST_F(SaveFiles, NulByteInAFieldLineIsWrittenWithTheLine) {
  const char DEFINITIONS[] = "Sig\0nature \"4\" = x\r\nNext - 255 =\r\n";
  const char SAVE[] = "Sig\0nature \"4\" = \"TXP \"\r\nNext - 255 = 1\r\n";
  txptest::WriteFile("nvramfc.def", std::string(DEFINITIONS, sizeof DEFINITIONS - 1));
  auto run = RunTxpflash({"/D", "300"});
  EXPECT_EQ(BANNER, run.out);
  EXPECT_EQ(0, run.exitStatus);
  EXPECT_EQ(std::string(SAVE, sizeof SAVE - 1), txptest::ReadFile("nx4xnvrm.sav"));
}

// As on DOS, the new contents go into the file of that name that is there,
// under the name it has.
TEST_F(SaveFiles, CopiesOverwriteAnUpperCaseFileKeepingItsName) {
  txptest::WriteFile("nvramfc.def", "Signature \"4\" =\r\n");
  txptest::WriteFile("NX4XNVRM.SAV", "an older save file, longer than the new one");
  txptest::WriteFile("NX4XROM.SAV", "an older dump");
  ASSERT_EQ(0, RunTxpflash({"/D", "300"}).exitStatus);
  ASSERT_EQ(0, RunTxpflash({"/W", "300"}).exitStatus);
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(".")) {
    files.insert(entry.path().filename().string());
  }
  EXPECT_EQ((std::set<std::string>{"NX4XNVRM.SAV", "NX4XROM.SAV", "nvramfc.def", "txpsim"}), files);
  EXPECT_EQ("Signature \"4\" = \"TXP \"\r\n", txptest::ReadFile("NX4XNVRM.SAV"));
  EXPECT_EQ(ReadBytes("txpsim/adapter0.flash"), ReadBytes("NX4XROM.SAV"));
}

}  // namespace
