// Progress through the built program: on a terminal for standard error it
// shows and is cleared again; standard output stays byte for byte the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/e2e_runner.h"
#include "support/test_support.h"

namespace {

constexpr char CLEAR[] = "\r\x1b[K";

// The sample files, both BIOS images and the default machine, with every byte
// program of adapter0 slowed so that a /F takes long enough for several lines.
class ProgressE2e : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ("", txptest::PrepareSampleRun(txptest::DefaultMachine::MADE_NOW));
    SetAdapter0Faults({{"flash_busy_reads", 300}});
  }
  static void SetAdapter0Faults(const nlohmann::json& faults) {
    txptest::SetDeviceKey("txpsim/machine.json", 0, "faults", faults);
  }
  // The same run again on a copy of the world as it was before this one.
  static void SaveWorld() { std::filesystem::copy("txpsim", "txpsim.start"); }
  static void RestoreWorld() {
    std::filesystem::remove_all("txpsim");
    std::filesystem::rename("txpsim.start", "txpsim");
  }

  txptest::TempDir dir_;
};

// Every line drawn is cleared again before anything else is written.
bool LastLineCleared(const std::string& err) {
  size_t drawn = err.rfind("\r0300: ");
  if (std::string::npos == drawn) {
    return false;
  }
  size_t end = err.find("\x1b[K", drawn);
  return std::string::npos != end && err.compare(end + 3, 4, CLEAR) == 0;
}

TEST_F(ProgressE2e, TerminalShowsTheWorkAndStandardOutputStaysTheSame) {
  SaveWorld();
  txptest::RunResult onTerminal = txptest::RunWithTerminalStderr(TXPFLASH_BINARY, {"/F", "300"});
  RestoreWorld();
  txptest::RunResult onPipe = txptest::RunTxpflash({"/F", "300"});

  EXPECT_EQ(0, onTerminal.exitStatus);
  EXPECT_EQ(onPipe.out, onTerminal.out);
  EXPECT_EQ("", onPipe.err);
  EXPECT_NE(std::string::npos, onTerminal.err.find("\r0300: erasing flash sector 1 of 10\x1b[K"));
  EXPECT_GE(txptest::CountOf(onTerminal.err, "\r0300: programming flash "), 2U);
  EXPECT_NE(std::string::npos, onTerminal.err.find(" of 131072 bytes ("));
  EXPECT_TRUE(onTerminal.err.ends_with(CLEAR));
  EXPECT_EQ(std::string::npos, onTerminal.err.find('\n'));
}

struct ModeCase {
  const char* name;
  const char* setting;  // TXP_PROGRESS, "" for none
  bool terminal;
  bool quiet;
  bool shown;
};

class ProgressMode : public ProgressE2e, public testing::WithParamInterface<ModeCase> {};

TEST_P(ProgressMode, DecidesWhetherTheLineIsShown) {
  const ModeCase& mode = GetParam();
  if (!mode.shown) {
    // A line shown at all is drawn at the pass's start: a slow pass adds nothing.
    SetAdapter0Faults(nlohmann::json::object());
  }
  std::vector<std::string> args = {"/F", "300"};
  if (mode.quiet) {
    args.push_back("/Q");
  }
  std::vector<std::string> env;
  if ('\0' != mode.setting[0]) {
    env.push_back(std::string("TXP_PROGRESS=") + mode.setting);
  }
  txptest::RunResult run = mode.terminal
                               ? txptest::RunWithTerminalStderr(TXPFLASH_BINARY, args, "", env)
                               : txptest::RunTxpflash(args, "", env);
  EXPECT_EQ(0, run.exitStatus);
  if (mode.shown) {
    EXPECT_NE(std::string::npos, run.err.find("\r0300: programming flash "));
    EXPECT_TRUE(run.err.ends_with(CLEAR));
  } else {
    EXPECT_EQ("", run.err);
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, ProgressMode,
                         testing::Values(ModeCase{"AutoOnTerminal", "", true, false, true},
                                         ModeCase{"AutoOnPipe", "auto", false, false, false},
                                         ModeCase{"AutoQuietOnTerminal", "", true, true, false},
                                         ModeCase{"NeverOnTerminal", "never", true, false, false},
                                         ModeCase{"AlwaysOnPipe", "always", false, false, true}),
                         [](const testing::TestParamInfo<ModeCase>& param) {
                           return std::string(param.param.name);
                         });

TEST_F(ProgressE2e, UnknownSettingEndsTheRunBeforeAnythingIsTouched) {
  txptest::RunResult run = txptest::RunTxpflash({"/F", "300"}, "", {"TXP_PROGRESS=sometimes"});
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_EQ("", run.out);
  EXPECT_EQ("TXP_PROGRESS: unknown value \"sometimes\" (known: auto, always, never)\n", run.err);
}

TEST_F(ProgressE2e, FailureLeavesACleanLine) {
  SetAdapter0Faults({{"flash_busy_reads", 100}, {"flash_program_fail", {"0x18000"}}});
  txptest::RunResult run = txptest::RunWithTerminalStderr(TXPFLASH_BINARY, {"/F", "300"});
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_NE(std::string::npos, run.out.find("\nError Programming Flash at I/O Address 0300\n"));
  EXPECT_TRUE(LastLineCleared(run.err));
  EXPECT_TRUE(run.err.ends_with(std::string(CLEAR) +
                                "txpflash: the flash at 0300 is incomplete; run /F 300 again, and "
                                "reject the board if it fails twice\n"))
      << run.err;
}

// The stop waits for the pass; its note and the last line start on a clean line.
TEST_F(ProgressE2e, StopBySignalLeavesACleanLine) {
  SetAdapter0Faults({{"flash_busy_reads", 100}, {"interrupt_after", 2000000}});
  txptest::RunResult run = txptest::RunWithTerminalStderr(TXPFLASH_BINARY, {"/F", "300"});
  EXPECT_EQ(1, run.exitStatus);
  size_t note = run.err.find("\ntxpflash: stop requested; finishing the flash programming");
  ASSERT_NE(std::string::npos, note) << run.err;
  std::string beforeNote = run.err.substr(0, note);
  EXPECT_TRUE(beforeNote.empty() || beforeNote.ends_with(CLEAR)) << run.err;
  EXPECT_TRUE(LastLineCleared(run.err));
  EXPECT_TRUE(run.err.ends_with(std::string(CLEAR) +
                                "txpflash: stopped by SIGINT; nothing further was started\n"));
}

// adapter0's BIOS 1.00 differs from 1.05 in its first sector and its sixth;
// the programming of the sixth names the four left alone before it.
TEST_F(ProgressE2e, SkippedSectorsAreNamedOnTheProgrammingLine) {
  SetAdapter0Faults({{"flash_busy_reads", 1500}});
  txptest::RunResult run = txptest::RunWithTerminalStderr(TXPFLASH_BINARY, {"/F", "300"}, "",
                                                          {"TXP_FLASH_SKIP_UNCHANGED=1"});
  EXPECT_EQ(0, run.exitStatus);
  EXPECT_NE(std::string::npos,
            run.err.find("\r0300: programming flash (unchanged sectors skipped: 2 3 4 5) "));
  EXPECT_TRUE(run.err.ends_with(CLEAR));
}

}  // namespace
