// Station mode (TXP_JOBS) through the built program, on a machine of four
// adapters of both generations: what a run in sequence prints and leaves on
// the chips, the dialogue asked first, a failure that does not stop the
// others, a stop that reaches every adapter's process, a process killed, the
// run log's lines and the progress block.
//
// The machine takes the chips' time at a small scale on its virtual clock
// (each adapter's process keeps its own, moved by its accesses and delays, so
// that no run depends on how loaded the machine is), and its adapters run at
// once, each under its own lock. A test that holds those locks keeps every
// adapter's process waiting, once started, for as long as it needs to act on
// them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/console_texts.h"
#include "support/e2e_runner.h"
#include "support/test_support.h"

namespace {

using txptest::BANNER;
using txptest::ReadBytes;
using txptest::ReadFile;
using txptest::RunResult;
using txptest::RunTxpflash;
using Bytes = std::vector<uint8_t>;
using Chips = std::map<std::string, Bytes>;

const std::vector<std::string> ALL_AT_ONCE = {"TXP_JOBS=all"};

// Table order: discovery lists the generation-1 adapters first.
const std::vector<std::string> TABLE_ORDER = {"0300", "0500", "0400", "0600"};

std::string MachineJson(const std::string& faultsAt0500) {
  return R"({"format": 1, "timing": {"scale": 0.005, "clock": "virtual", "port_access_us": 100}, "devices": [
    {"name": "a300", "generation": 1, "bar0": "0x0301", "flash_device_code": "0x6D"},
    {"name": "a400", "generation": 2, "bar0": "0x0401"},
    {"name": "a500", "generation": 1, "bar0": "0x0501", "faults": )" +
         faultsAt0500 + R"(},
    {"name": "a600", "generation": 2, "bar0": "0x0601"}]})";
}

std::string Prompt(const std::string& address) {
  return "\nEnter Serial Number for adapter at I/O address " + address + ": ";
}

// The adapters' locks, all four held until the test lets them go.
class AdapterLocks : public txptest::AdapterLocks {
 public:
  AdapterLocks() : txptest::AdapterLocks(TABLE_ORDER) {}
};

// The adapter's row of the summary a run over several adapters ends with.
std::string SummaryRowOf(const std::string& err, const std::string& address) {
  size_t at = err.find("\n  " + address + "  ", err.find("txpflash: what the run did"));
  if (std::string::npos == at) {
    return "";
  }
  return err.substr(at + 1, err.find('\n', at + 1) - at - 1);
}

std::vector<int> ChildrenOf(int pid) {
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<int> children;
  for (int child = 0; list >> child;) {
    children.push_back(child);
  }
  return children;
}

bool StartsChildren(int pid, size_t count) {
  for (int waited = 0; waited < 10000; waited += 5) {
    if (ChildrenOf(pid).size() >= count) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class Station : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ("", txptest::PrepareSampleRun(txptest::DefaultMachine::MADE_NOW));
    UseMachine("{}");
  }

  // A fresh machine of four adapters, each NOVRAM holding a serial number and
  // each flash an older BIOS than the images to program.
  void UseMachine(const std::string& faultsAt0500) {
    std::filesystem::remove_all("txpsim");
    std::filesystem::create_directory("txpsim");
    txptest::WriteFile("txpsim/machine.json", MachineJson(faultsAt0500));
    for (const std::string& address : TABLE_ORDER) {
      bool gen1 = "0300" == address || "0500" == address;
      ASSERT_EQ(0,
                txptest::RunTxpsim({"mkrom", "--generation", gen1 ? "1" : "2", "--version",
                                    gen1 ? "1.00" : "2.00", "txpsim/" + Name(address) + ".flash"})
                    .exitStatus);
    }
    ASSERT_EQ(0, RunTxpflash({"/Q", "/P", "/L"},
                             "12345678n45001\n12345678n45002\n12345678n46001\n12345678n46002\n")
                     .exitStatus);
    factory_ = ReadChips();
  }

  static Chips ReadChips() {
    Chips chips;
    for (const char* name : {"a300", "a400", "a500", "a600"}) {
      for (const char* kind : {".nvram", ".flash"}) {
        std::string file = std::string(name) + kind;
        chips[file] = ReadBytes("txpsim/" + file);
      }
    }
    return chips;
  }

  // The adapter at 0300's accesses take a nanosecond of its virtual time each,
  // so that its pass polls its erases long enough (a few hundred milliseconds
  // of the processor's time) for a test that acts once the flash has changed
  // to come in it.
  // A longer sector erase makes the pass poll longer still.
  static void SlowFlashPassAt0300(int sectorEraseMs = 1000) {
    nlohmann::json machine = nlohmann::json::parse(ReadFile("txpsim/machine.json"));
    machine["devices"][0]["timing"] = {{"port_access_us", 0.2}, {"sector_erase_ms", sectorEraseMs}};
    txptest::WriteFile("txpsim/machine.json", machine.dump());
  }
  static void UsualFlashPassAt0300() {
    nlohmann::json machine = nlohmann::json::parse(ReadFile("txpsim/machine.json"));
    machine["devices"][0].erase("timing");
    txptest::WriteFile("txpsim/machine.json", machine.dump());
  }

  // Back to the factory's chips, and no save file left by an earlier run.
  void Restore() {
    for (const auto& [file, bytes] : factory_) {
      txptest::WriteBytes("txpsim/" + file, bytes);
    }
    for (const char* saved : {"nx4xnvrm.sav", "nx46nvrm.sav", "nx4xrom.sav", "nx46rom.sav"}) {
      std::filesystem::remove(saved);
    }
  }

  // The save files and every work file an update may leave.
  static std::map<std::string, std::string> SaveFiles() {
    std::map<std::string, std::string> files;
    for (const char* saved :
         {"nx4xnvrm.sav", "nx46nvrm.sav", "nx4xrom.sav", "nx46rom.sav", "flash.tmp",
          "flash0300.tmp", "flash0400.tmp", "flash0500.tmp", "flash0600.tmp"}) {
      if (std::filesystem::exists(saved)) {
        files[saved] = ReadFile(saved);
      }
    }
    return files;
  }

  static Bytes Rom(const std::string& address) {
    return ReadBytes(address == "0300" || address == "0500" ? "nx45rom.bin" : "nx46rom.bin");
  }

  static std::string Name(const std::string& address) { return "a" + address.substr(1); }

  txptest::TempDir dir_;
  Chips factory_;
};

struct SameRunCase {
  const char* name;
  std::vector<std::string> args;
  const char* stdinText;
  bool flashProgrammedFirst;  // so that a verification passes
};

class StationSameAsSequence : public Station, public testing::WithParamInterface<SameRunCase> {};

// Whatever runs at once must end as the run in sequence does; what writes the
// save files (D, W) runs in sequence.
TEST_P(StationSameAsSequence, PrintsAndLeavesWhatARunInSequenceDoes) {
  const SameRunCase& test = GetParam();
  auto prepare = [&] {
    Restore();
    if (test.flashProgrammedFirst) {
      ASSERT_EQ(0, RunTxpflash({"/F"}).exitStatus);
    }
  };
  prepare();
  RunResult sequence = RunTxpflash(test.args, test.stdinText);
  Chips sequenceChips = ReadChips();
  auto sequenceFiles = SaveFiles();
  prepare();
  RunResult station = RunTxpflash(test.args, test.stdinText, ALL_AT_ONCE);
  EXPECT_EQ(sequence.out, station.out);
  EXPECT_EQ(sequence.exitStatus, station.exitStatus);
  // A run that writes files runs in sequence, and ends with its summary.
  EXPECT_EQ("", txptest::WithoutRunSummary(station.err));
  EXPECT_TRUE(sequenceChips == ReadChips()) << "the chips differ";
  EXPECT_TRUE(sequenceFiles == SaveFiles()) << "the save files differ";
}

INSTANTIATE_TEST_SUITE_P(Runs, StationSameAsSequence,
                         testing::Values(SameRunCase{"NvramAndFlash", {"/L", "/F"}, "", false},
                                         SameRunCase{"FlashQuiet", {"/Q", "/F"}, "", false},
                                         SameRunCase{"UpdateAll", {"/U"}, "", false},
                                         SameRunCase{"MenuVerify", {"/M"}, "c\n", true},
                                         SameRunCase{"MenuSerialNumbers", {"/M"}, "s\n", false},
                                         SameRunCase{"MenuVersions", {"/M"}, "v\n", false},
                                         SameRunCase{"MenuSaveNvram", {"/M"}, "d\n", false},
                                         SameRunCase{"MenuSaveFlash", {"/M"}, "w\n", false}),
                         [](const testing::TestParamInfo<SameRunCase>& param) {
                           return std::string(param.param.name);
                         });

TEST_F(Station, EraseThatFailsStopsOnlyItsAdapter) {
  UseMachine(R"({"flash_erase_fail": ["0x0"]})");
  RunResult run = RunTxpflash({"/L", "/F"}, "", ALL_AT_ONCE);
  EXPECT_EQ(1, run.exitStatus);
  // The next step ends the screen, after the summary.
  EXPECT_EQ(
      "\ntxpflash: what the run did, adapter by adapter:\n"
      "  I/O   PCI      serial    2nd  BIOS before  after   result\n"
      "  0300  01:00.0  n45001    no   1.00         1.05    done\n"
      "  0500  03:00.0  n45002    no   1.00         -       FAILED: erase failed at sector 0\n"
      "  0400  02:00.0  n46001    no   2.00         2.05    done\n"
      "  0600  04:00.0  n46002    no   2.00         2.05    done\n"
      "txpflash: the flash at 0500 is incomplete; run /F 500 again, and reject the board if it "
      "fails twice\n",
      run.err);
  for (const std::string& address : TABLE_ORDER) {
    bool failing = "0500" == address;
    EXPECT_EQ(!failing, run.out.find("Flash at I/O Address " + address +
                                     " Verified Successfully") != std::string::npos)
        << address;
    EXPECT_EQ(!failing, Rom(address) == ReadBytes("txpsim/" + Name(address) + ".flash")) << address;
  }
  EXPECT_LT(run.out.find("Error Erasing Flash at I/O Address 0500"),
            run.out.find("Programing NOVRAM at Address 0400"))
      << "each adapter's messages stand in table order";
}

// Each adapter's update works on a copy of its own: the one whose programming
// fails keeps its copy under its own name, and the next update of that adapter
// is refused, naming it.
TEST_F(Station, UpdateThatFailsKeepsItsOwnCopy) {
  UseMachine(R"({"flash_erase_fail": ["0x0"]})");
  RunResult run = RunTxpflash({"/U"}, "", ALL_AT_ONCE);
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_NE(std::string::npos, run.out.find("\nThe updated BIOS image is kept in flash0500.tmp\n"));
  EXPECT_NE(std::string::npos,
            run.err.find("program the image kept in flash0500.tmp with /O flash0500.tmp /F 500"));
  std::map<std::string, std::string> left = SaveFiles();
  ASSERT_EQ(1u, left.size()) << "only the failed adapter's copy is kept";
  ASSERT_EQ("flash0500.tmp", left.begin()->first);
  // The image, then the line that records the adapter it was read from.
  const std::string& copy = left.begin()->second;
  ASSERT_LT(131072u, copy.size());
  EXPECT_TRUE(copy.substr(131072).starts_with(
      "txpflash kept image 1: pci 03:00.0, i/o 0500, generation 1, patched, sha-256 "))
      << copy.substr(131072);
  for (const char* address : {"0300", "0400", "0600"}) {
    EXPECT_NE(std::string::npos, run.out.find(std::string("Flash at I/O Address ") + address +
                                              " Verified Successfully"));
  }

  Chips before = ReadChips();
  RunResult again = RunTxpflash({"/U"}, "", ALL_AT_ONCE);
  EXPECT_EQ(1, again.exitStatus);
  EXPECT_NE(std::string::npos,
            again.out.find("\nThe update at I/O Address 0500 is not started: flash0500.tmp holds "
                           "the whole BIOS image of an earlier update that did not end\n"
                           "Program it with /O flash0500.tmp /F 0500 and delete it once the flash "
                           "is verified\n"));
  EXPECT_TRUE(left == SaveFiles()) << "the kept copy is left as it was";
  EXPECT_TRUE(before["a500.flash"] == ReadChips()["a500.flash"]);

  // Nor is its flash programmed from a release image, at once or from the
  // menu; the other adapters are programmed as ever.
  const std::string notProgrammed =
      "\nThe flash at I/O Address 0500 is not programmed: flash0500.tmp holds the whole BIOS "
      "image of an earlier update that did not end\nProgram it with /O flash0500.tmp /F 0500 and "
      "delete it once the flash is verified\n";
  RunResult flash = RunTxpflash({"/F"}, "", ALL_AT_ONCE);
  EXPECT_EQ(1, flash.exitStatus);
  EXPECT_NE(std::string::npos, flash.out.find(notProgrammed)) << flash.out;
  // The summary's last line says it again, where the screen ends.
  EXPECT_TRUE(flash.err.ends_with(
      "txpflash: the flash at 0500 was not touched: flash0500.tmp holds its whole BIOS image of "
      "an earlier update; program it with /O flash0500.tmp /F 500 and delete it once the flash "
      "is verified\n"))
      << flash.err;
  for (const char* address : {"0300", "0400", "0600"}) {
    EXPECT_NE(std::string::npos, flash.out.find(std::string("Flash at I/O Address ") + address +
                                                " Verified Successfully"));
  }
  RunResult menu = RunTxpflash({}, "500\nf\n");
  EXPECT_EQ(1, menu.exitStatus);
  EXPECT_TRUE(menu.out.ends_with(notProgrammed)) << menu.out;
  EXPECT_TRUE(left == SaveFiles()) << "the kept copy is left as it was";
  EXPECT_TRUE(before["a500.flash"] == ReadChips()["a500.flash"]);
}

// A whole image that does not record the adapter it was read from may be the
// only whole BIOS of any adapter: no update at once starts while it is there,
// and no adapter is told to program it, nor to put it in the place of a
// release image.
TEST_F(Station, WholeCopyWithoutItsAdapterStopsEveryUpdate) {
  std::string kept(131072, '\x5A');
  txptest::WriteFile("flash.tmp", kept);
  RunResult run = RunTxpflash({"/U"}, "", ALL_AT_ONCE);
  EXPECT_EQ(1, run.exitStatus);
  for (const std::string& address : TABLE_ORDER) {
    EXPECT_NE(std::string::npos,
              run.out.find("\nThe update at I/O Address " + address +
                           " is not started: flash.tmp cannot be trusted as the image of an "
                           "earlier update, as it does not record which adapter it was read "
                           "from\nDo not program it; delete it once you know where it comes "
                           "from\n"))
        << address;
  }
  EXPECT_EQ(std::string::npos, run.out.find("/F")) << run.out;
  EXPECT_EQ(std::string::npos, run.out.find("nx46rom.bin")) << run.out;
  EXPECT_EQ(kept, ReadFile("flash.tmp"));
  EXPECT_TRUE(factory_ == ReadChips());
}

// The image an update in sequence kept in flash.tmp stops the adapter it was
// read from, named with its own advice, and no other: the others' updates
// work on copies of their own.
TEST_F(Station, WholeCopyLeftByAnUpdateInSequenceStopsItsAdapterAlone) {
  UseMachine(R"({"flash_erase_fail": ["0x0"]})");
  ASSERT_EQ(1, RunTxpflash({"/U", "500"}).exitStatus);
  const std::string kept = ReadFile("flash.tmp");
  UseMachine("{}");
  RunResult run = RunTxpflash({"/U"}, "", ALL_AT_ONCE);
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_NE(std::string::npos,
            run.out.find("\nThe update at I/O Address 0500 is not started: flash.tmp holds the "
                         "whole BIOS image of an earlier update that did not end\nProgram it "
                         "with /O flash.tmp /F 0500 and delete it once the flash is verified\n"))
      << run.out;
  EXPECT_EQ(1u, txptest::CountOf(run.out, "is not started")) << run.out;
  for (const char* address : {"0300", "0400", "0600"}) {
    EXPECT_NE(std::string::npos, run.out.find(std::string("Flash at I/O Address ") + address +
                                              " Verified Successfully"));
  }
  EXPECT_TRUE(factory_["a500.flash"] == ReadChips()["a500.flash"]);
  EXPECT_EQ(kept, ReadFile("flash.tmp"));
  EXPECT_EQ(1u, SaveFiles().size()) << "no other copy is left";
}

// One that an update in sequence still holds is that update's, of the adapter
// it holds: the updates at once, each on a copy of its own, go on beside it.
TEST_F(Station, WholeCopyAnUpdateInSequenceIsWritingIsLeftToIt) {
  txptest::WriteFile("flash.tmp", std::string(131072, '\x5A'));
  int held = open("flash.tmp", O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(0, flock(held, LOCK_EX));
  RunResult run = RunTxpflash({"/U"}, "", ALL_AT_ONCE);
  close(held);
  EXPECT_EQ(0, run.exitStatus) << run.out;
  EXPECT_EQ(std::string::npos, run.out.find("did not end"));
  EXPECT_EQ(std::string(131072, '\x5A'), ReadFile("flash.tmp"));
  EXPECT_EQ(1u, SaveFiles().size()) << "no other copy is left";
}

// A kept image of another name that no update could have made is refused,
// and nobody is told to program it: a link in the place of a station's copy
// stops its adapter's update in sequence, one in the place of flash.tmp
// every update at once.
TEST_F(Station, UntrustedCopyOfAnotherNameIsRefusedWithoutAdvice) {
  txptest::WriteFile("elsewhere.bin", std::string(131072, '\x5A'));
  for (const auto& [link, args, env] :
       {std::tuple<std::string, std::vector<std::string>, std::vector<std::string>>{
            "flash0300.tmp", {"/U", "300"}, {}},
        {"flash.tmp", {"/U"}, ALL_AT_ONCE}}) {
    SCOPED_TRACE(link);
    std::filesystem::create_symlink("elsewhere.bin", link);
    RunResult run = RunTxpflash(args, "", env);
    EXPECT_EQ(1, run.exitStatus);
    EXPECT_NE(std::string::npos,
              run.out.find(link + " cannot be trusted as the image of an earlier update, as it "
                                  "is a symbolic link\nDo not program it; delete it once you "
                                  "know where it comes from\n"))
        << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("Program it")) << run.out;
    EXPECT_TRUE(factory_ == ReadChips());
    std::filesystem::remove(link);
  }
}

TEST_F(Station, DualTestAsksFirstAndMarksAsARunInSequence) {
  const std::string answers =
      "12345678b00001\n12345678b00001\n12345678b00002\nshort\n12345678b00003\n";
  RunResult sequence = RunTxpflash({"/T"}, answers);
  Chips sequenceChips = ReadChips();
  Restore();
  RunResult station = RunTxpflash({"/T"}, answers, {"TXP_JOBS=2"});
  EXPECT_EQ(0, station.exitStatus);
  EXPECT_TRUE(sequenceChips == ReadChips()) << "the chips differ";

  std::string dialogue = Prompt("0300") + Prompt("0500") + Prompt("0400") + Prompt("0600") +
                         "\nInvalid Serial Number" + Prompt("0600");
  std::string unasked = sequence.out;
  for (const std::string& asked : {Prompt("0300"), Prompt("0500"), Prompt("0400"), Prompt("0600"),
                                   std::string("\nInvalid Serial Number")}) {
    unasked = txptest::ReplaceAll(unasked, asked, "");
  }
  size_t firstAdapter = unasked.find("\r\nPrograming NOVRAM at Address 0300");
  EXPECT_EQ(unasked.substr(0, firstAdapter) + dialogue + unasked.substr(firstAdapter), station.out);
}

TEST_F(Station, EmptySerialNumberEndsTheRunWithNothingProgrammed) {
  RunResult run =
      RunTxpflash({"/P", "/L", "/F"}, "12345678b00001\n12345678b00002\n\n", ALL_AT_ONCE);
  EXPECT_EQ(2, run.exitStatus);
  EXPECT_EQ(BANNER + Prompt("0300") + Prompt("0500") + Prompt("0400"), run.out);
  EXPECT_TRUE(factory_ == ReadChips()) << "an adapter was touched";
}

// The step after a serial number that was not entered names what programs the
// board. In sequence the boards before it are done and it alone is named; a
// station asks every number first, so nothing is programmed and the whole
// command is to be run again. A /T run is always run again whole, since the
// second chip of a pair is marked only after the first chip's number.
TEST_F(Station, EmptySerialNumberOfTheDialogueNamesTheCommandToRunAgain) {
  const std::string again =
      "txpflash: no serial number was entered for the adapter at 0400, so no adapter was "
      "programmed; run the same command again, typing each board's serial number\n";
  const std::string unprogrammed =
      "txpflash: no serial number was entered for the adapter at 0400, so it was not "
      "programmed; run ";
  for (const auto& [args, sequenceStep] :
       {std::pair<std::vector<std::string>, std::string>{
            {"/P", "/L", "/F"}, unprogrammed + "/P /L /F 400, typing the board's serial number\n"},
        {{"/T"}, unprogrammed + "/T again, typing each board's serial number\n"}}) {
    SCOPED_TRACE(args.front());
    const char* answers = "12345678b00001\n12345678b00002\n\n";
    Restore();
    RunResult sequence = RunTxpflash(args, answers);
    Restore();
    RunResult station = RunTxpflash(args, answers, ALL_AT_ONCE);
    EXPECT_EQ(2, sequence.exitStatus);
    EXPECT_EQ(2, station.exitStatus);
    EXPECT_TRUE(sequence.err.starts_with(sequenceStep + "\ntxpflash: what the run did"))
        << sequence.err;
    EXPECT_EQ(again, station.err);
  }
}

// A board whose NOVRAM holds no valid image is asked its serial number as it
// is reached; an empty answer, or the end of input, leaves it as it was. A
// station runs the others on, but standard output up to that prompt, the
// board's row and its next step are those of the run in sequence; the step
// comes after the summary there, as every station's steps do, and right after
// the board's messages in sequence.
struct NoSerialCase {
  const char* name;
  std::vector<std::string> args;
  const char* command;  // what the step says programs the board
};

class StationNoSerial : public Station, public testing::WithParamInterface<NoSerialCase> {};

TEST_P(StationNoSerial, NextStepNamesTheCommandThatProgramsTheBoard) {
  const NoSerialCase& test = GetParam();
  const std::string step =
      std::string(
          "txpflash: no serial number was entered for the adapter at 0500, so it was not "
          "programmed; run ") +
      test.command + " 500, typing the board's serial number\n";
  const std::string prompt = Prompt("0500");
  const Bytes badNvram(256, 0x00);
  for (const char* answer : {"", "\n"}) {
    SCOPED_TRACE(*answer != '\0' ? "empty line" : "end of input");
    Restore();
    txptest::WriteBytes("txpsim/a500.nvram", badNvram);
    RunResult sequence = RunTxpflash(test.args, answer);
    Restore();
    txptest::WriteBytes("txpsim/a500.nvram", badNvram);
    RunResult station = RunTxpflash(test.args, answer, ALL_AT_ONCE);
    EXPECT_EQ(2, sequence.exitStatus);
    EXPECT_EQ(2, station.exitStatus);
    ASSERT_TRUE(sequence.out.ends_with(prompt)) << sequence.out;
    EXPECT_EQ(sequence.out, station.out.substr(0, sequence.out.size()));
    EXPECT_EQ(
        "  0500  03:00.0  -         -    -            -       FAILED: no serial number entered",
        SummaryRowOf(sequence.err, "0500"));
    EXPECT_EQ(SummaryRowOf(sequence.err, "0500"), SummaryRowOf(station.err, "0500"));
    EXPECT_TRUE(sequence.err.starts_with(step + "\ntxpflash: what the run did")) << sequence.err;
    EXPECT_TRUE(station.err.starts_with("\ntxpflash: what the run did")) << station.err;
    EXPECT_TRUE(station.err.ends_with("done\n" + step)) << station.err;
    EXPECT_EQ(badNvram, ReadBytes("txpsim/a500.nvram"));
    EXPECT_EQ(factory_["a500.flash"], ReadBytes("txpsim/a500.flash"));
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, StationNoSerial,
                         testing::Values(NoSerialCase{"Nvram", {"/L"}, "/P /L"},
                                         NoSerialCase{"NvramAndFlash", {"/L", "/F"}, "/P /L /F"},
                                         NoSerialCase{"Update", {"/U"}, "/U"}),
                         [](const testing::TestParamInfo<NoSerialCase>& param) {
                           return std::string(param.param.name);
                         });

// The adapter that runs finishes the pass the stop came in and is done,
// those still waiting for their locks are left untouched and say they were
// stopped, and one line for the run says the stop waits for them.
TEST_F(Station, StopReachesEveryAdapterAndCutsNoPass) {
  SlowFlashPassAt0300();
  ASSERT_EQ(0, RunTxpflash({"/L", "/F"}).exitStatus);
  Chips programmed = ReadChips();
  Restore();
  AdapterLocks locks;
  txptest::RunningProgram program(TXPFLASH_BINARY, {"/L", "/F"}, "", ALL_AT_ONCE);
  ASSERT_TRUE(StartsChildren(program.pid(), 4));
  locks.Release("0300");
  for (int waited = 0; waited < 10000 && factory_["a300.flash"] == ReadBytes("txpsim/a300.flash");
       ++waited) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  program.Signal(SIGTERM);
  RunResult run = program.Wait();

  EXPECT_EQ(1, run.exitStatus);
  EXPECT_TRUE(run.out.find("Flash at I/O Address 0300 Verified Successfully") != std::string::npos)
      << run.out;
  Chips chips = ReadChips();
  for (const std::string& address : TABLE_ORDER) {
    std::string name = Name(address);
    const Chips& expected = "0300" == address ? programmed : factory_;
    EXPECT_TRUE(expected.at(name + ".nvram") == chips[name + ".nvram"]) << address;
    EXPECT_TRUE(expected.at(name + ".flash") == chips[name + ".flash"]) << address;
    EXPECT_TRUE(SummaryRowOf(run.err, address)
                    .ends_with("0300" == address ? "done (stopped after it verified)"
                                                 : "FAILED: stopped"))
        << address << "\n"
        << run.err;
  }
  EXPECT_EQ(1u, txptest::CountOf(run.err, "stop requested"));
  EXPECT_NE(std::string::npos,
            run.err.find("\ntxpflash: stop requested; the adapters at 0300, 0500, 0400, 0600 "
                         "finish the pass they are in first, since stopping half-way would "
                         "leave them unusable\n"));
  EXPECT_NE(std::string::npos, run.err.find("txpflash: stopped by SIGTERM"));
}

// The station writes the end line its process could not, and ends the
// screen with the adapter's next step.
TEST_F(Station, KilledProcessIsItsAdaptersFailure) {
  AdapterLocks locks;
  txptest::RunningProgram program(TXPFLASH_BINARY, {"/F"}, "", {"TXP_JOBS=all", "TXP_LOG=run.log"});
  ASSERT_TRUE(StartsChildren(program.pid(), 4));
  kill(ChildrenOf(program.pid()).front(), SIGKILL);
  locks.ReleaseAll();
  RunResult run = program.Wait();

  EXPECT_EQ(1, run.exitStatus);
  const std::string killed = " was ended by signal 9 (SIGKILL) before it finished\n";
  ASSERT_EQ(1u, txptest::CountOf(run.err, killed)) << run.err;
  std::string address = run.err.substr(run.err.find(killed) - 4, 4);
  EXPECT_NE(std::string::npos, run.err.find("txpflash: the process of the adapter at I/O address " +
                                            address + killed));
  EXPECT_TRUE(SummaryRowOf(run.err, address).ends_with("FAILED: its process ended before it finished"))
      << run.err;
  EXPECT_TRUE(run.err.ends_with("txpflash: the adapter at " + address +
                                " was not finished: its process ended first; run the same command "
                                "again, and reject the board if it happens twice\n"))
      << run.err;
  int ends = 0;
  for (const nlohmann::json& entry : txptest::LogLines("run.log")) {
    if ("end" == entry["event"] && address == entry["io_address"]) {
      ++ends;
      EXPECT_EQ(1, entry["status"]);
      EXPECT_EQ(nlohmann::json({{"code", "process_died"},
                                {"signal", 9},
                                {"signal_name", "SIGKILL"},
                                {"flash", "unchanged"}}),
                entry["failure"]);
      EXPECT_EQ("f", entry["operation"]);
    }
  }
  EXPECT_EQ(1, ends);
  for (const std::string& other : TABLE_ORDER) {
    bool programmed = Rom(other) == ReadBytes("txpsim/" + Name(other) + ".flash");
    EXPECT_EQ(other != address, programmed) << other;
    EXPECT_EQ(other != address, run.out.find("Flash at I/O Address " + other +
                                             " Verified Successfully") != std::string::npos)
        << other;
  }
}

// An update whose process is killed once its flash is erased: the station
// names the kept image in its end line and its next step, and the operator
// who follows the advice in sequence restores the board from it.
TEST_F(Station, UpdateKilledAfterItsEraseIsRestoredFromItsKeptImage) {
  ASSERT_EQ(0, RunTxpflash({"/U", "300"}).exitStatus);
  const Bytes updated = ReadBytes("txpsim/a300.flash");
  Restore();
  // A kill, unlike a stop, is not waited for: the pass must still be running
  // when it comes, seconds of the processor's time rather than a few hundred
  // milliseconds, however late after the first erase this test looks. Only
  // the killed pass is slowed; the reruns below take the usual time.
  SlowFlashPassAt0300(12000);
  AdapterLocks locks;
  txptest::RunningProgram program(TXPFLASH_BINARY, {"/U"}, "", {"TXP_JOBS=all", "TXP_LOG=run.log"});
  ASSERT_TRUE(StartsChildren(program.pid(), 4));
  // The process killed is the one that took the adapter at 0300 once it was free.
  locks.Release("0300");
  int holder = 0;
  for (int waited = 0;
       waited < 20000 && (0 == holder || factory_["a300.flash"] == ReadBytes("txpsim/a300.flash"));
       ++waited) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    holder = 0 == holder ? txptest::FlockHolder("txpsim/a300.nvram") : holder;
  }
  ASSERT_NE(0, holder) << "no process took the adapter";
  kill(holder, SIGKILL);
  locks.ReleaseAll();
  RunResult run = program.Wait();

  EXPECT_EQ(1, run.exitStatus);
  EXPECT_FALSE(updated == ReadBytes("txpsim/a300.flash")) << "the pass was not cut";
  EXPECT_TRUE(updated == txptest::KeptImageBytes("flash0300.tmp")) << "the kept image is the update";
  EXPECT_TRUE(run.err.ends_with(
      "txpflash: the flash at 0300 is incomplete; program the image kept in flash0300.tmp with /O "
      "flash0300.tmp /F 300, delete it once the flash is verified, and reject the board if it "
      "fails twice\n"))
      << run.err;
  for (const nlohmann::json& entry : txptest::LogLines("run.log")) {
    if ("end" == entry["event"] && "0300" == entry["io_address"]) {
      EXPECT_EQ("incomplete", entry["failure"]["flash"]);
      EXPECT_EQ("flash0300.tmp", entry["failure"]["kept_image"]);
    }
  }

  // In sequence the update of that adapter is refused, and says how to
  // program the kept image; the others' updates are not held up by it.
  UsualFlashPassAt0300();
  const Bytes cut = ReadBytes("txpsim/a300.flash");
  RunResult refused = RunTxpflash({"/U", "300"});
  EXPECT_EQ(1, refused.exitStatus);
  EXPECT_NE(std::string::npos,
            refused.out.find("flash0300.tmp holds the whole BIOS image of an earlier update that "
                             "did not end\nProgram it with /O flash0300.tmp /F 0300 and delete it "
                             "once the flash is verified\n"))
      << refused.out;
  EXPECT_TRUE(cut == ReadBytes("txpsim/a300.flash"));
  EXPECT_EQ(0, RunTxpflash({"/U", "400"}).exitStatus);
  RunResult restored = RunTxpflash({"/O", "flash0300.tmp", "/F", "300"});
  EXPECT_EQ(0, restored.exitStatus) << restored.out;
  EXPECT_TRUE(updated == ReadBytes("txpsim/a300.flash"));
}

TEST_F(Station, EveryAdapterWritesItsOwnWholeLogLine) {
  RunResult run = RunTxpflash({"/L", "/F"}, "", {"TXP_JOBS=all", "TXP_LOG=station.log"});
  ASSERT_EQ(0, run.exitStatus) << run.err;
  std::multiset<std::string> ended;
  for (const nlohmann::json& entry : txptest::LogLines("station.log")) {
    if (entry.value("event", "end") == "end") {
      ended.insert(entry["io_address"].get<std::string>());
      EXPECT_EQ(0, entry["status"]) << entry.dump();
    }
  }
  EXPECT_EQ(std::multiset<std::string>(TABLE_ORDER.begin(), TABLE_ORDER.end()), ended);
}

TEST_F(Station, LogThatCannotBeWrittenStartsNoFurtherAdapter) {
  // The file-size limit (one 512-byte block, less than a line) stands for a full disk.
  RunResult run = txptest::RunTxpflashWithFileLimit(1, {"/F"}, {"TXP_JOBS=2", "TXP_LOG=run.log"});
  EXPECT_EQ(1, run.exitStatus);
  for (const char* address : {"0400", "0600"}) {
    EXPECT_TRUE(SummaryRowOf(run.err, address).ends_with("not started")) << run.err;
    EXPECT_TRUE(factory_[Name(address) + ".flash"] ==
                ReadBytes("txpsim/" + Name(address) + ".flash"));
  }
}

// Room for every begin line and no end line: each adapter's process finds
// that the log can no longer be written, and the operator reads it once.
TEST_F(Station, LogThatFillsIsToldOnceForTheRun) {
  RunResult run =
      txptest::RunTxpflashWithFileLimit(3, {"/F"}, {"TXP_JOBS=all", "TXP_LOG=run.log"});
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_EQ(1u, txptest::CountOf(run.err, "; no further adapter is started\n")) << run.err;
}

struct JobsCase {
  const char* name;
  const char* setting;
  bool refused;
};

class StationSetting : public Station, public testing::WithParamInterface<JobsCase> {};

TEST_P(StationSetting, IsReadBeforeAnythingIsTouched) {
  const JobsCase& test = GetParam();
  RunResult run = RunTxpflash({"/F"}, "", {std::string("TXP_JOBS=") + test.setting});
  if (test.refused) {
    EXPECT_EQ(1, run.exitStatus);
    EXPECT_EQ("", run.out);
    EXPECT_EQ(std::string("TXP_JOBS: unknown value \"") + test.setting +
                  "\" (known: a number of adapters at a time, all)\n",
              run.err);
    EXPECT_TRUE(factory_ == ReadChips());
  } else {
    EXPECT_EQ(0, run.exitStatus);
    EXPECT_EQ("", txptest::WithoutRunSummary(run.err));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, StationSetting,
    testing::Values(JobsCase{"Empty", "", false}, JobsCase{"One", "1", false},
                    JobsCase{"Three", "3", false}, JobsCase{"MoreThanTheTable", "64", false},
                    JobsCase{"Zero", "0", true}, JobsCase{"Negative", "-2", true},
                    JobsCase{"Word", "many", true}, JobsCase{"Spaced", " 2", true},
                    JobsCase{"UpperCaseAll", "ALL", true}),
    [](const testing::TestParamInfo<JobsCase>& param) { return std::string(param.param.name); });

// One line per adapter that runs, never on standard output, cleared at the end.
TEST_F(Station, ProgressShowsALinePerAdapterOnTheTerminal) {
  RunResult plain = RunTxpflash({"/F"});
  Restore();
  RunResult run = txptest::RunWithTerminalStderr(TXPFLASH_BINARY, {"/F"}, "", ALL_AT_ONCE);
  EXPECT_EQ(0, run.exitStatus);
  EXPECT_EQ(plain.out, run.out);
  for (const std::string& address : TABLE_ORDER) {
    EXPECT_NE(std::string::npos, run.err.find(address + ": ")) << address;
  }
  EXPECT_LT(run.err.rfind("A\r\x1b[J"), run.err.find("txpflash: what the run did"))
      << "the block is cleared before the summary";
  EXPECT_EQ(std::string::npos, run.err.find("\r\x1b[K")) << "no single progress line";
}

}  // namespace
