// The run log's lines from a run of the program in this process, on the
// simulated PC and on the Linux backend (its ports routed to the same
// simulated machine), for a run that succeeds, one that fails and one that a
// signal stops; and the record's limits, which no real operation reaches.
#include "control/run_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "adapter/platform.h"
#include "adapter/platform_seam.h"
#include "base/stop_request.h"
#include "common/operation_record.h"
#include "common/run_context.h"
#include "control/main_flow.h"
#include "platform/sim/factory_contents.h"
#include "platform/sim/sim_machine.h"
#include "program_state.h"
#include "support/in_process_run.h"
#include "support/linux_sysfs.h"
#include "support/test_support.h"

namespace {

using Json = nlohmann::json;
using txptest::LogLines;

const char* const SETTINGS[] = {
    "TXP_LOG",         "TXP_PLATFORM",       "TXP_SIM_DIR", "TXP_LINUX_SYSFS", "TXP_LINUX_PCI_DUMP",
    "TXP_LINUX_PORTS", "TXP_LINUX_LOCK_WAIT", "TXP_LINUX_TEST"};

// The default machine, the BIOS image to program, and the log in the
// test's own directory; the settings of each platform as a station has them.
class RunLogLines : public testing::Test {
 protected:
  RunLogLines() : sysfs_(dir_.path() / "sys") {
    ResetProgramState();
    txpsim::SimMachine::Open(dir_.path() / "txpsim");
    txptest::WriteBytes("nx45rom.bin", txpsim::BuildBiosImage(1, "1.05"));
    setenv("TXP_LOG", (dir_.path() / "run.log").c_str(), 1);
    setenv("TXP_SIM_DIR", (dir_.path() / "txpsim").c_str(), 1);
    setenv("TXP_LINUX_SYSFS", sysfs_.root().c_str(), 1);
    setenv("TXP_LINUX_PCI_DUMP", txptest::LinuxTestDump("default_machine.dump").c_str(), 1);
    setenv("TXP_LINUX_PORTS", ("sim:" + (dir_.path() / "txpsim").string()).c_str(), 1);
    setenv("TXP_LINUX_LOCK_WAIT", "0", 1);
    setenv("TXP_LINUX_TEST", "1", 1);
    sysfs_.AddDevice("0000:01:00.0", 0x300, 0x3FF);
    sysfs_.AddDevice("0000:02:00.0", 0x400, 0x4FF);
    InstallStopHandlers();
  }
  ~RunLogLines() override {
    PlatformClose();
    txp::InstallPlatformBackend(nullptr, nullptr);
    ResetProgramState();
    ResetStopRequest();
    for (const char* name : SETTINGS) {
      unsetenv(name);
    }
  }

  void SetFaults(const Json& faults) {
    txptest::SetDeviceKey(dir_.path() / "txpsim" / "machine.json", 0, "faults", faults);
  }

  int Run(std::vector<std::string> args) {
    return txptest::RunCaptured(std::move(args)).exitStatus;
  }

  txptest::TempDir dir_;
  txptest::FakeSysfs sysfs_;
};

struct Outcome {
  const char* name;
  Json faults;
  Json failure;        // the end line's failure
  int exitStatus;      // the run's
  Json stopSignal;     // its stop_signal, null when the key must be absent
  Json stopName;       // its stop_signal_name
  bool readBackWhole;  // a verification read all of the chip
};

TEST_F(RunLogLines, FieldsAcrossPlatformsAndOutcomes) {
  const Outcome outcomes[] = {
      {"verified", Json::object(), nullptr, 0, nullptr, nullptr, true},
      {"program fails",
       {{"flash_program_fail", {"0x4000"}}},
       {{"code", "program_failed"}, {"address", 0x4000}},
       1,
       nullptr,
       nullptr,
       false},
      // The stop waits for the pass, which verifies: the board is done, and
      // the run that was stopped still fails. It comes in the pass, after the
      // log's read of the NOVRAM.
      {"stopped", {{"interrupt_after", 20000}}, nullptr, 1, SIGINT, "SIGINT", true},
  };
  const std::string machineDir = std::filesystem::canonical(dir_.path() / "txpsim").string();
  for (const char* platform : {"sim", "linux"}) {
    for (const Outcome& outcome : outcomes) {
      SCOPED_TRACE(std::string(platform) + ", " + outcome.name);
      setenv("TXP_PLATFORM", platform, 1);
      SetFaults(outcome.faults);
      std::filesystem::remove(dir_.path() / "run.log");
      ResetStopRequest();
      int exitStatus = Run({"/F", "300"});
      EXPECT_EQ(outcome.exitStatus, exitStatus);

      std::vector<Json> lines = LogLines(dir_.path() / "run.log");
      ASSERT_EQ(2U, lines.size());
      const Json& end = lines[1];
      // The Linux runs here drive a simulated machine's ports, and say so.
      EXPECT_EQ(std::string("sim") == platform ? "sim" : "linux, simulated ports", end["platform"]);
      EXPECT_EQ(std::string("sim") == platform ? machineDir : "01:00.0", end["where"]);
      EXPECT_EQ(lines[0]["where"], end["where"]);
      EXPECT_EQ(outcome.failure.is_null() ? 0 : 1, end["status"]);
      EXPECT_EQ(outcome.failure, end["failure"]);
      EXPECT_EQ(!outcome.stopSignal.is_null(), end.contains("stop_signal"));
      if (!outcome.stopSignal.is_null()) {
        EXPECT_EQ(outcome.stopSignal, end["stop_signal"]);
        EXPECT_EQ(outcome.stopName, end["stop_signal_name"]);
        EXPECT_EQ(true, end["verified_before_stop"]);
      }
      EXPECT_EQ(outcome.readBackWhole, !end["flash_readback_sha256"].is_null());
    }
  }
}

// The begin line names the operation by the letter the menu was answered
// with and by the log's name for it, a letter the dispatcher refuses too.
TEST_F(RunLogLines, EveryMenuLetterHasItsNameInTheLog) {
  const std::pair<char, const char*> names[] = {
      {'l', "write NOVRAM"},
      {'f', "write flash"},
      {'a', "write NOVRAM and flash"},
      {'d', "save NOVRAM"},
      {'w', "save flash"},
      {'u', "update BIOS NOVRAM defaults"},
      {'s', "show serial number"},
      {'v', "show BIOS version"},
      {'c', "verify flash"},
      {'b', "unknown"},
  };
  for (const auto& [letter, name] : names) {
    SCOPED_TRACE(letter);
    std::filesystem::remove(dir_.path() / "run.log");
    txptest::RunCaptured({}, std::string("300\n") + letter + "\n");
    std::vector<Json> lines = LogLines(dir_.path() / "run.log");
    ASSERT_EQ(2U, lines.size());
    EXPECT_EQ(std::string(1, letter), lines[0]["operation"]);
    EXPECT_EQ(name, lines[0]["operation_name"]);
  }
}

// More said than the record holds ends with a note; more files opened than it
// holds keeps the first ones, each name once.
TEST_F(RunLogLines, RecordKeepsWhatFitsAndSaysSo) {
  ASSERT_TRUE(RunLogOpen(txp::EnvironmentSettings()));
  CurrentRun->adapter.adapter.ioBase = 0x300;
  RunLogBeginOperation();
  const std::string line(99, 'x');
  for (int said = 0; said * 100 < RECORD_MESSAGES_SIZE + 100; ++said) {
    RecordMessage((line + "\n").c_str(), 100);
  }
  for (int file = 0; file < RECORD_FILES + 2; ++file) {
    std::string name = "input" + std::to_string(file % (RECORD_FILES + 1));
    txptest::WriteFile(name, "bytes");
    FILE* opened = RecordFileOpened(fopen(name.c_str(), "r"), name.c_str(), "r");
    fclose(opened);
  }
  ASSERT_TRUE(RunLogEndOperation(SummaryRow{}));
  RunLogClose();

  std::vector<Json> lines = LogLines(dir_.path() / "run.log");
  ASSERT_EQ(1U, lines.size()) << "no begin line was asked for";
  const Json& messages = lines[0]["messages"];
  EXPECT_EQ("(further messages not kept)", messages.back());
  EXPECT_EQ(line, messages[0]);
  const Json& inputs = lines[0]["inputs"];
  ASSERT_EQ(static_cast<size_t>(RECORD_FILES), inputs.size());
  for (int file = 0; file < RECORD_FILES; ++file) {
    EXPECT_EQ((dir_.path() / ("input" + std::to_string(file))).string(), inputs[file]["name"]);
  }
}

}  // namespace
