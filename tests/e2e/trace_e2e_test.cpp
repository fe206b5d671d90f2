// A trace that can no longer be written, through the built program: the
// file-size limit stands for a full disk. The run ends at the next point
// between chip commands with exit status 1, and never inside a flash pass.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/e2e_runner.h"
#include "support/test_support.h"

namespace {

using txptest::ReadBytes;

TEST(TraceE2e, TraceThatCannotBeWrittenEndsTheRunBetweenChipCommands) {
  struct Case {
    std::vector<std::string> args;
    bool flashProgrammed;  // the pass had begun: it ends and verifies first
  };
  const Case cases[] = {
      {{"/W", "300"}, false},
      {{"/F", "300"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    txptest::TempDir dir;
    ASSERT_EQ("", txptest::PrepareSampleRun(txptest::DefaultMachine::MADE_NOW));
    std::vector<uint8_t> flashBefore = ReadBytes("txpsim/adapter0.flash");
    // 256 KB: the dump fits, the trace of a whole flash read does not.
    txptest::RunResult run =
        txptest::RunTxpflashWithFileLimit(512, c.args, {"TXP_TRACE=trace"}, 30000);
    EXPECT_EQ(1, run.exitStatus);
    EXPECT_EQ(
        "TXP_TRACE: cannot write to trace: File too large; the run stops at the next safe point\n",
        txptest::WithoutRunSummary(run.err));
    if (c.flashProgrammed) {
      EXPECT_EQ(ReadBytes("nx45rom.bin"), ReadBytes("txpsim/adapter0.flash"));
      EXPECT_NE(std::string::npos, run.out.find("Verified Successfully"));
    } else {
      EXPECT_EQ(flashBefore, ReadBytes("txpsim/adapter0.flash"));
      EXPECT_FALSE(std::filesystem::exists("nx4xrom.sav")) << "a cut dump was kept";
    }
  }
}

// A trace is appended only to a new or empty file or a trace: root's shell
// start-up file named as the trace is refused, and left as it was.
TEST(TraceE2e, FileThatIsNoTraceIsRefusedAndATraceIsAppendedTo) {
  txptest::TempDir dir;
  ASSERT_EQ("", txptest::PrepareSampleRun(txptest::DefaultMachine::MADE_NOW));
  const std::string profile = "export PATH=/usr/bin\n";
  txptest::WriteFile("profile", profile);
  std::vector<uint8_t> nvram = ReadBytes("txpsim/adapter0.nvram");
  txptest::RunResult refused = txptest::RunTxpflash({"/L", "300"}, "", {"TXP_TRACE=profile"});
  EXPECT_EQ(1, refused.exitStatus);
  EXPECT_EQ(
      "TXP_TRACE: cannot open profile for appending: it holds something other than a trace (its "
      "first line is no trace line)\n",
      refused.err);
  EXPECT_EQ(profile, txptest::ReadFile("profile"));
  EXPECT_EQ(nvram, ReadBytes("txpsim/adapter0.nvram"));

  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(0, txptest::RunTxpflash({"/D", "300"}, "", {"TXP_TRACE=trace"}).exitStatus) << run;
  }
  std::string trace = txptest::ReadFile("trace");
  EXPECT_NE(trace.find("F 4500"), trace.rfind("F 4500")) << "the second run appended its lines";
}

}  // namespace
