// The main flow as an operator meets it: banner, listing, prompt, menu, exit status.
#include <gtest/gtest.h>

#include <string>

#include "support/console_texts.h"
#include "support/e2e_runner.h"
#include "support/test_support.h"

namespace {

using txptest::BANNER;
using txptest::MENU;

using txptest::RunTxpflash;

// Kept apart from the listing, because runs with a single adapter or with /M print a listing but
// no prompt.
const std::string PROMPT = "\nEnter adapter I/O address: ";
const std::string LISTING =
    "Adapter found at I/O address: 0300\nNXA4600 Adapter found at I/O address: 0400\n";

// The adapter is listed at 0300 although bar0 is 0x0301: in a PCI base address register bit 0
// marks I/O space and is not part of the address.
const std::string ONE_ADAPTER =
    R"({"format": 1, "devices": [{"generation": 1, "bar0": "0x0301"}]})";
// The generations alternate, so a listing sorted by generation differs from the order of the
// devices here.
const std::string THREE_ADAPTERS = R"({"format": 1, "devices": [
    {"generation": 1, "bar0": "0x0301"}, {"generation": 2, "bar0": "0x0401"},
    {"generation": 1, "bar0": "0x0501"}]})";

class MainFlow : public testing::Test {
 protected:
  // create_directory does not fail if the directory is already there, so a test can call this in a
  // loop and replace the description each time. Other files in the directory stay.
  void UseMachine(const std::string& json) {
    std::filesystem::create_directory("txpsim");
    txptest::WriteFile("txpsim/machine.json", json);
  }
  txptest::TempDir dir_;
};

// With one adapter there is nothing to choose, so the single line of input goes to the menu. An
// empty answer there ends the run with status 0.
TEST_F(MainFlow, SingleAdapterGoesStraightToTheMenu) {
  UseMachine(ONE_ADAPTER);
  auto run = RunTxpflash({}, "\n");
  EXPECT_EQ(BANNER + "Adapter found at I/O address: 0300\n" + MENU, run.out);
  EXPECT_EQ(0, run.exitStatus);
}

// The input is empty, so the run ends at the address prompt, still with status 0. By then the
// machine has been written, since the listing needs it.
TEST_F(MainFlow, DefaultMachineIsCreatedOnFirstUse) {
  auto run = RunTxpflash({}, "");
  EXPECT_EQ(BANNER + LISTING + PROMPT, run.out);
  EXPECT_EQ(0, run.exitStatus);
  EXPECT_TRUE(std::filesystem::exists("txpsim/machine.json"));
  // 131072 bytes is the full length of a chip image.
  EXPECT_EQ(131072u, std::filesystem::file_size("txpsim/adapter1.flash"));
}

TEST_F(MainFlow, AnswersToTheAddressPrompt) {
  struct Case {
    std::string answer;
    std::string tail;
    int exitStatus;
  };
  // A blank answer or the end of the input leaves with status 0, a wrong address with 1. "03001"
  // finds the adapter at 0300, so the fifth character does not count; " 500" shows that a leading
  // blank and a missing zero are accepted. The 300 fives must be refused like any unknown address.
  const Case cases[] = {
      {"\n", "", 0},
      {"   \n", "", 0},
      {"", "", 0},
      {"700\n", "\nNorvex PCI adapter not found.\n", 1},
      {"zz\n", "\nNorvex PCI adapter not found.\n", 1},
      {"03001\nb\n", MENU + "\nUnknown option entered?.\n", 1},
      {" 500\n\n", MENU, 0},
      {std::string(300, '5'), "\nNorvex PCI adapter not found.\n", 1},
  };
  UseMachine(THREE_ADAPTERS);
  // Generation 1 is listed first, 0300 and 0500, then generation 2 at 0400, whatever the order in
  // the machine file.
  const std::string listing =
      "Adapter found at I/O address: 0300\nAdapter found at I/O address: 0500\n"
      "NXA4600 Adapter found at I/O address: 0400\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    auto run = RunTxpflash({}, c.answer);
    EXPECT_EQ(BANNER + listing + PROMPT + c.tail, run.out);
    EXPECT_EQ(c.exitStatus, run.exitStatus);
  }
}

// M and t exist as command line options, /M and /T, but not as menu letters. A single blank is
// refused as well, while at the address prompt blanks count as an empty answer.
TEST_F(MainFlow, MenuLettersTheDispatcherDoesNotKnowAreRefused) {
  UseMachine(ONE_ADAPTER);
  for (const char* answer : {"b\n", "M\n", " \n", "t\n"}) {
    SCOPED_TRACE(answer);
    auto run = RunTxpflash({}, answer);
    EXPECT_EQ(
        BANNER + "Adapter found at I/O address: 0300\n" + MENU + "\nUnknown option entered?.\n",
        run.out);
    EXPECT_EQ(1, run.exitStatus);
  }
}

// The one line of input is taken by the menu, which shows that /M has no address question left to
// answer.
TEST_F(MainFlow, AllAdaptersSkipThePrompt) {
  auto run = RunTxpflash({"/M"}, "x\n");
  EXPECT_EQ(BANNER + LISTING + MENU + "\nUnknown option entered?.\n", run.out);
  EXPECT_EQ(1, run.exitStatus);
}

// The exit statuses show that the answers were read: 400 goes to the prompt in both runs, then b
// gives 1 and an empty line gives 0.
TEST_F(MainFlow, QuietModeReadsTheAnswersButPrintsNothing) {
  auto run = RunTxpflash({"/Q"}, "400\nb\n");
  EXPECT_EQ("", run.out);
  EXPECT_EQ(1, run.exitStatus);
  auto empty = RunTxpflash({"/Q"}, "400\n\n");
  EXPECT_EQ("", empty.out);
  EXPECT_EQ(0, empty.exitStatus);
}

// The default machine has adapters at 0300 and 0400 only, so 500 is well formed but matches none.
// Under /Q the status alone tells of the failure.
TEST_F(MainFlow, AddressOnTheCommandLineMustMatchAnAdapter) {
  auto run = RunTxpflash({"/W", "500"});
  EXPECT_EQ(BANNER + "\nNorvex PCI adapter not found.\n", run.out);
  EXPECT_EQ(1, run.exitStatus);
  auto quiet = RunTxpflash({"/W", "500", "/Q"});
  EXPECT_EQ("", quiet.out);
  EXPECT_EQ(1, quiet.exitStatus);
}

TEST_F(MainFlow, CommandLineErrorsEndBeforeTheBanner) {
  auto help = RunTxpflash({"/?"});
  EXPECT_EQ(0, help.exitStatus);
  // A position of 0 means that the output begins with the help, so no banner came before it.
  EXPECT_EQ(0u, help.out.find("\r\nCommand Line Options:\r\n\n"));
  auto unknown = RunTxpflash({"/Z"});
  EXPECT_EQ("\nUnknown option entered.\n", unknown.out);
  EXPECT_EQ(1, unknown.exitStatus);
  // A run that reaches the adapters would have created the default machine. Its absence shows that
  // the options are judged first.
  EXPECT_FALSE(std::filesystem::exists("txpsim"));
}

TEST_F(MainFlow, NoAdapterFound) {
  UseMachine(R"({"format": 1, "pci_bios": false, "devices": []})");
  auto run = RunTxpflash({});
  EXPECT_EQ(BANNER + "Norvex TXP4xxx adapter not found.\n", run.out);
  EXPECT_EQ(1, run.exitStatus);
}

TEST_F(MainFlow, BadMachineDescriptionsEndWithOneLineOnStandardError) {
  struct Case {
    const char* json;
    const char* error;
  };
  // Each text is the beginning of the expected error. Those without a line end stop where the rest
  // is not pinned down. 769 is 0x301 as a plain JSON number. In the overlap case the bases 0x300
  // and 0x3F0 are 0xF0 ports apart, less than one register window.
  const Case cases[] = {
      {"{", "txpsim/machine.json: not valid JSON"},
      {R"({"format": 2, "devices": []})", "txpsim/machine.json: format: must be 1\n"},
      {R"({"format": 1, "devices": [{"generation": 1}]})",
       "txpsim/machine.json: devices[0]: an adapter needs \"bar0\"\n"},
      {R"({"format": 1, "devices": [{"generation": 3, "bar0": 769}]})",
       "txpsim/machine.json: devices[0].generation: must be at most 2\n"},
      {R"({"format": 1, "devices": [{"generation": 1, "bar0": "0x30g"}]})",
       "txpsim/machine.json: devices[0].bar0: \"0x30g\" is not a number\n"},
      {R"({"format": 1, "devices": [{"generation": 1, "bar0": 769, "fautls": {}}]})",
       "txpsim/machine.json: devices[0]: unknown key \"fautls\"\n"},
      {R"({"format": 1, "devices": [{"generation": 1, "bar0": 769, "faults": {"nvram": "broken"}}]})",
       "txpsim/machine.json: devices[0].faults.nvram: must be \"ok\", \"stuck-high\", "
       "\"stuck-low\", "
       "\"never-ready\" or \"ignore-writes\"\n"},
      {R"({"format": 1, "devices": [{"generation": 1, "bar0": 769, "faults": {"interrupt_after": 9, "interrupt_signal": "SIGKILL"}}]})",
       "txpsim/machine.json: devices[0].faults.interrupt_signal: must be one of \"SIGALRM\", "},
      {R"({"format": 1, "devices": [{"generation": 1, "bar0": 769, "faults": {"interrupt_signal": "SIGHUP"}}]})",
       "txpsim/machine.json: devices[0].faults.interrupt_signal: needs \"interrupt_after\"\n"},
      {R"({"format": 1, "devices": [{"generation": 1, "bar0": "0x301"}, {"generation": 2, "bar0": "0x3F1"}]})",
       "txpsim/machine.json: devices[1]: its register window overlaps that of dev0\n"},
      {R"({"format": 1, "devices": [{"vendor_id": 1}]})",
       "txpsim/machine.json: devices[0]: a device without \"generation\" needs \"vendor_id\" and "
       "\"device_id\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    UseMachine(c.json);
    auto run = RunTxpflash({"/L", "300"});
    // The banner is already out when the machine is read, unlike with a wrong option, which ends
    // the run before it.
    EXPECT_EQ(BANNER, run.out);
    EXPECT_EQ(0u, run.err.find(c.error)) << run.err;
    // The check above looks only at the start of the text; counting the line ends makes sure that
    // nothing more follows.
    EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n'));
    EXPECT_EQ(1, run.exitStatus);
  }
}

TEST_F(MainFlow, PlatformFaultsEndWithOneLineOnStandardError) {
  auto unknown = RunTxpflash({"/L", "300"}, "", {"TXP_PLATFORM=dos"});
  EXPECT_EQ("TXP_PLATFORM: unknown platform \"dos\" (known: sim, linux)\n", unknown.err);
  EXPECT_EQ(1, unknown.exitStatus);

  // A directory without machine.json is an error. The default machine is made only where the
  // directory itself is missing, so an incomplete one is not filled up.
  std::filesystem::create_directory("txpsim");
  auto noMachine = RunTxpflash({"/L", "300"});
  EXPECT_EQ("txpsim: holds no machine.json\n", noMachine.err);
  EXPECT_EQ(1, noMachine.exitStatus);

  UseMachine(ONE_ADAPTER);
  // The device in this description has no name, so its files are called dev0, after its position.
  txptest::WriteFile("txpsim/dev0.nvram", "short");
  auto wrongSize = RunTxpflash({"/L", "300"});
  EXPECT_EQ("txpsim/dev0.nvram: is 5 bytes, must be 256\n", wrongSize.err);
  EXPECT_EQ(1, wrongSize.exitStatus);
  // The file of the wrong size is reported and left alone, not padded or replaced.
  EXPECT_EQ("short", txptest::ReadFile("txpsim/dev0.nvram"));
}

}  // namespace
