// The station's settings file (TXP_CONFIG names it in place of
// /etc/txpflash.conf), through the built program: what it sets, that the
// environment wins, and the lines and files it refuses before anything runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/e2e_runner.h"
#include "support/test_support.h"

namespace {

using txptest::RunTxpflash;
using txptest::WriteFile;

class SystemSettings : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ("", txptest::PrepareSampleRun(txptest::DefaultMachine::MADE_NOW));
    ASSERT_EQ(0, txptest::RunTxpsim({"init", "station-machine"}).exitStatus);
  }
  txptest::TempDir dir_;
};

const char SETTINGS[] =
    "# the station's settings\n"
    "TXP_SIM_DIR=station-machine\n"
    "\n"
    "TXP_LOG=station.log\n";

TEST_F(SystemSettings, FileSetsWhatTheEnvironmentLeavesUnset) {
  WriteFile("station.conf", SETTINGS);
  // An empty TXP_SIM_DIR counts as unset: the file's machine is used.
  txptest::RunResult run =
      RunTxpflash({"/L", "300"}, "", {"TXP_CONFIG=station.conf", "TXP_SIM_DIR="});
  EXPECT_EQ(0, run.exitStatus) << run.err;
  EXPECT_NE(std::string::npos, run.out.find("machine directory station-machine\n"));
  EXPECT_TRUE(std::filesystem::exists("station.log"));

  std::filesystem::remove("station.log");
  run = RunTxpflash({"/L", "300"}, "", {"TXP_CONFIG=station.conf", "TXP_SIM_DIR=txpsim"});
  EXPECT_EQ(0, run.exitStatus) << run.err;
  EXPECT_NE(std::string::npos, run.out.find("machine directory txpsim\n"));
  EXPECT_TRUE(std::filesystem::exists("station.log")) << "the file's other setting still holds";
}

TEST_F(SystemSettings, BadFileEndsTheRunBeforeAnythingIsPrinted) {
  struct Case {
    const char* text;
    mode_t mode;
    const char* err;
  };
  const Case cases[] = {
      {"TXP_LOG=a.log\nTXP_COLOUR=blue\n", 0644,
       "txpflash: station.conf line 2: unknown setting \"TXP_COLOUR\"\n"},
      {"TXP_LOG a.log\n", 0644, "txpflash: station.conf line 1: not a KEY=VALUE line\n"},
      // a key that would send the terminal a control sequence is shown escaped
      {"\x1B]0;owned\x07TXP=1\n", 0644,
       "txpflash: station.conf line 1: unknown setting \"\\x1B]0;owned\\x07TXP\"\n"},
      {"TXP_LOG=a.log\n", 0664, "TXP_CONFIG: cannot read station.conf: other users can write to it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    WriteFile("station.conf", c.text);
    ASSERT_EQ(0, chmod("station.conf", c.mode));
    txptest::RunResult run = RunTxpflash({"/L", "300"}, "", {"TXP_CONFIG=station.conf"});
    EXPECT_EQ(1, run.exitStatus);
    EXPECT_EQ("", run.out);
    EXPECT_EQ(c.err, run.err);
    EXPECT_FALSE(std::filesystem::exists("a.log"));
  }
  txptest::RunResult run = RunTxpflash({"/L", "300"}, "", {"TXP_CONFIG=missing.conf"});
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_EQ("TXP_CONFIG: cannot read missing.conf: No such file or directory\n", run.err);
}

// sudo drops the caller's environment, TXP_PLATFORM with it: the operator is
// told that the run programs no real adapter.
TEST_F(SystemSettings, SimulatorUnderSudoIsNamedOnStandardError) {
  txptest::RunResult run = RunTxpflash({"/L", "300"}, "", {"SUDO_USER=operator"});
  EXPECT_EQ(0, run.exitStatus);
  EXPECT_EQ(
      "txpflash: warning: this run drives the simulated PC, not a real adapter; set "
      "TXP_PLATFORM=linux (in /etc/txpflash.conf for every run) to program the adapters\n",
      txptest::WithoutRunSummary(run.err));
}

}  // namespace
