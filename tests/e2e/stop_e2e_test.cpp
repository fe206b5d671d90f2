// Stopping a run with a signal: never half-way through a chip sequence, and
// never with a flash or NOVRAM pass cut short. The simulated machine's
// "interrupt_after" raises a signal (SIGINT, or the one "interrupt_signal"
// names) after a given number of port accesses, so that it lands at an exact
// point of a sequence. SIGPIPE, from an output whose reader has gone, never
// ends a run.
#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/console_texts.h"
#include "support/e2e_runner.h"
#include "support/nvram_helpers.h"
#include "support/test_support.h"

namespace {

using txptest::BANNER;

using Cells = std::vector<uint8_t>;

// Last line on standard error of a run that SIGINT ends. It stands alone when nothing had to be
// finished first, and follows the "stop requested" note when a pass did.
const std::string STOPPED_BY_INTERRUPT =
    "txpflash: stopped by SIGINT; nothing further was started\n";

// The steps go in this order: the fill covers all 256 cells, then cell 0x13 and the serial number
// overwrite part of it, and the seal is made last, over the final contents.
Cells ImageWithSerial(uint8_t fill, uint16_t serial) {
  Cells cells(256, fill);
  cells[0x13] = 0;
  txptest::StampSerial(&cells, serial);
  txptest::SealNvram(&cells);
  return cells;
}

// The NOVRAM as a whole write from UseAdapter's files leaves it, serial
// number 4711 kept.
Cells WrittenNvram() {
  // Starts from zeros, not from the 0x5A of the old image, so a cell that the write left alone
  // shows up in the comparison.
  Cells written(256, 0);
  // The value given by "Filler = 17" in UseAdapter's nvramfc.dat.
  written[0] = 17;
  txptest::StampSerial(&written, 4711);
  txptest::SealNvram(&written);
  return written;
}

// Tests call UseAdapter before they start the program, since it writes the machine, the old NOVRAM
// and the definition files that the run works on. Tests that program the flash also need
// MakeRomImage.
class Stop : public testing::Test {
 protected:
  // A failed ASSERT here returns from this function only; the calling test is marked as failed but
  // goes on.
  static void MakeRomImage() {
    ASSERT_EQ(0,
              txptest::RunTxpsim({"mkrom", "--generation", "1", "--version", "1.07", "nx45rom.bin"})
                  .exitStatus);
  }
  // The text of faults is pasted into the file unchanged, so it must be a whole JSON object, "{}"
  // for none. The saved_register value 1234 is the one the trace checks look for when the
  // registers are restored.
  void UseAdapter(const std::string& faults) {
    std::filesystem::create_directory("txpsim");
    txptest::WriteFile("txpsim/machine.json",
                       R"({"format": 1, "devices": [{"name": "adapter0", "generation": 1,
                       "bar0": "0x0301", "saved_register": "0x1234", "faults": )" +
                           faults + "}]}");
    // This old image differs from WrittenNvram, so comparing the file afterwards tells an
    // untouched NOVRAM from a completed write.
    txptest::WriteBytes("txpsim/adapter0.nvram", ImageWithSerial(0x5A, 4711));
    txptest::WriteFile("nvramfc.def", "Filler - 255 =\r\n");
    txptest::WriteFile("nvramfc.dat", "Filler = 17\r\n");
  }
  Cells Nvram() { return txptest::ReadBytes("txpsim/adapter0.nvram"); }

  txptest::TempDir dir_;
};

TEST_F(Stop, SignalWhileTheOperatorIsAskedEndsTheRunWithNothingWritten) {
  UseAdapter("{}");
  txptest::RunningProgram program(TXPFLASH_BINARY, {"/P", "/L", "300"}, "", {}, true);
  // Waiting for the prompt makes sure the signal arrives while the program waits for an answer. If
  // the prompt never comes, the test ends here and sends no signal.
  ASSERT_TRUE(program.PrintsWithin("Enter Serial Number", 5000));
  program.Signal(SIGTERM);
  txptest::RunResult run = program.Wait();
  // Status 1 means the program ended by itself; a death by signal would be reported as 128 plus
  // its number, 143 for SIGTERM.
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_EQ("txpflash: stopped by SIGTERM; nothing further was started\n", run.err);
  EXPECT_EQ(ImageWithSerial(0x5A, 4711), Nvram());
}

TEST_F(Stop, InterruptDuringTheNvramWriteWaitsForItsEnd) {
  // The count has to fall inside the write: at 3000 accesses the same command is still reading the
  // NOVRAM and stops without finishing anything.
  UseAdapter(R"({"interrupt_after": 20000})");
  auto run = txptest::RunTxpflash({"/L", "300"});
  // The output is compared byte for byte, so the order of \r\n and \n\r matters too.
  EXPECT_EQ(BANNER +
                "\r\nPrograming NOVRAM at Address 0300\n\r"
                "\r\nNOVRAM at Address 0300 Loaded Successfully\n\r",
            run.out);
  EXPECT_EQ(
      "\ntxpflash: stop requested; finishing the NOVRAM write first, since stopping half-way "
      "would leave the adapter unusable\n" +
          STOPPED_BY_INTERRUPT,
      run.err);
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_EQ(WrittenNvram(), Nvram());
}

TEST_F(Stop, InterruptWhileTheNvramIsReadStopsBeforeAnythingIsWritten) {
  UseAdapter(R"({"interrupt_after": 3000})");
  auto run = txptest::RunTxpflash({"/L", "300"}, "", {"TXP_TRACE=trace.txt"});
  EXPECT_EQ(BANNER, run.out);
  EXPECT_EQ(STOPPED_BY_INTERRUPT, run.err);
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_EQ(ImageWithSerial(0x5A, 4711), Nvram());
  std::string trace = txptest::ReadFile("trace.txt");
  // The search text is one unbroken sequence: 0308 is read as 1234, the other registers are reset,
  // and the same 1234 goes back to 0308 last.
  EXPECT_NE(std::string::npos,
            trace.find("R 0308 1234\nW 030E 0000\nW 0306 0000\nW 030C 0000\nW 03C0 7000\n"
                       "W 03C0 6000\nW 0308 1234\n"))
      << "the registers are restored, REG_SAVED kept";
}

TEST_F(Stop, InterruptDuringFlashProgrammingWaitsForItsVerification) {
  UseAdapter(R"({"interrupt_after": 500000})");
  MakeRomImage();
  auto run = txptest::RunTxpflash({"/F", "300"});
  EXPECT_NE(std::string::npos, run.out.find("Flash at I/O Address 0300 Verified Successfully\n"));
  EXPECT_EQ(
      "\ntxpflash: stop requested; finishing the flash programming and verification first, since "
      "stopping half-way would leave the adapter unusable\n" +
          STOPPED_BY_INTERRUPT,
      run.err);
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_EQ(txptest::ReadBytes("nx45rom.bin"), txptest::ReadBytes("txpsim/adapter0.flash"));
}

// The name serves three times: in the machine file, in the expected message and in the name of the
// test.
struct SignalCase {
  const char* name;
  int number;
};

// If accessesBefore falls ahead of the pass, the run stops without the note; if it falls after the
// run's last access, no signal is raised. The first of args also selects which result the test
// checks.
struct UncutPass {
  const char* name;
  std::vector<std::string> args;
  uint64_t accessesBefore;  // a point inside the pass
  const char* what;         // as the note names the pass
};

// GoogleTest finds these overloads through the namespace of the types, so they must stay beside
// them. Without them a failure would print the raw bytes of the structs.
void PrintTo(const SignalCase& signal, std::ostream* out) { *out << signal.name; }
void PrintTo(const UncutPass& pass, std::ostream* out) { *out << pass.name; }

const SignalCase STOP_SIGNALS[] = {{"SIGINT", SIGINT},   {"SIGTERM", SIGTERM},
                                   {"SIGHUP", SIGHUP},   {"SIGQUIT", SIGQUIT},
                                   {"SIGUSR1", SIGUSR1}, {"SIGALRM", SIGALRM}};
const UncutPass UNCUT_PASSES[] = {
    {"FlashPass", {"/F", "300"}, 500000, "flash programming and verification"},
    {"NvramWrite", {"/L", "300"}, 20000, "NOVRAM write"}};

class StopDuringAnUncutPass
    : public Stop,
      public testing::WithParamInterface<std::tuple<SignalCase, UncutPass>> {};

// Each signal that asks for a stop is noted once, waits for the end of the
// pass and its verification, and ends the run with status 1.
TEST_P(StopDuringAnUncutPass, FinishesThePassThenStops) {
  const auto& [signal, pass] = GetParam();
  // For SIGTERM in the NOVRAM write this gives {"interrupt_after": 20000, "interrupt_signal":
  // "SIGTERM"}.
  UseAdapter(R"({"interrupt_after": )" + std::to_string(pass.accessesBefore) +
             R"(, "interrupt_signal": ")" + signal.name + "\"}");
  MakeRomImage();
  auto run = txptest::RunTxpflash(pass.args);
  EXPECT_EQ(std::string("\ntxpflash: stop requested; finishing the ") + pass.what +
                " first, since stopping half-way would leave the adapter unusable\n"
                "txpflash: stopped by " +
                std::string(signal.name) + "; nothing further was started\n",
            run.err);
  EXPECT_EQ(1, run.exitStatus);
  if ("/F" == pass.args[0]) {
    // Using ends_with also shows that nothing more was printed after the pass had ended.
    EXPECT_TRUE(run.out.ends_with("Flash at I/O Address 0300 Verified Successfully\n")) << run.out;
    EXPECT_EQ(txptest::ReadBytes("nx45rom.bin"), txptest::ReadBytes("txpsim/adapter0.flash"));
  } else {
    EXPECT_TRUE(run.out.ends_with("\r\nNOVRAM at Address 0300 Loaded Successfully\n\r")) << run.out;
    EXPECT_EQ(WrittenNvram(), Nvram());
  }
}

// Gives names such as SIGINTDuringFlashPass. GoogleTest needs them unique and made of letters,
// digits and underscores only.
std::string SignalDuringPassName(
    const testing::TestParamInfo<StopDuringAnUncutPass::ParamType>& param) {
  return std::string(std::get<0>(param.param).name) + "During" + std::get<1>(param.param).name;
}

// Six signals times two passes make 12 tests; the order of the Combine arguments must match the
// tuple that the test unpacks.
INSTANTIATE_TEST_SUITE_P(Signals, StopDuringAnUncutPass,
                         testing::Combine(testing::ValuesIn(STOP_SIGNALS),
                                          testing::ValuesIn(UNCUT_PASSES)),
                         SignalDuringPassName);

TEST_F(Stop, SigpipeNeverEndsARun) {
  // The same point at which SIGINT leads to a note and status 1, so the empty standard error and
  // status 0 below come from the choice of signal.
  UseAdapter(R"({"interrupt_after": 500000, "interrupt_signal": "SIGPIPE"})");
  MakeRomImage();
  auto run = txptest::RunTxpflash({"/F", "300"});
  EXPECT_TRUE(run.out.ends_with("Flash at I/O Address 0300 Verified Successfully\n")) << run.out;
  EXPECT_EQ("", run.err);
  EXPECT_EQ(0, run.exitStatus);
  EXPECT_EQ(txptest::ReadBytes("nx45rom.bin"), txptest::ReadBytes("txpsim/adapter0.flash"));
}

// "txpflash /F | head -1": every message after the reader has gone fails, and
// the flash is still programmed and verified.
TEST_F(Stop, StandardOutputWithoutAReaderLeavesTheRunGoingOn) {
  UseAdapter("{}");
  MakeRomImage();
  txptest::RunningProgram program(TXPFLASH_BINARY, {"/F", "300"}, "", {}, false,
                                  txptest::VanishedReader::STDOUT);
  txptest::RunResult run = program.Wait();
  EXPECT_EQ("", run.err);
  EXPECT_EQ(0, run.exitStatus);
  EXPECT_EQ(txptest::ReadBytes("nx45rom.bin"), txptest::ReadBytes("txpsim/adapter0.flash"));
}

// The stop note itself goes to a standard error whose reader has gone: the
// pass still ends, and the run stops as asked.
TEST_F(Stop, StopNoteWithoutAReaderStillFinishesThePass) {
  UseAdapter(R"({"interrupt_after": 500000, "interrupt_signal": "SIGHUP"})");
  MakeRomImage();
  // The note cannot be read back here, so the exit status alone shows that the stop was still
  // honoured.
  txptest::RunningProgram program(TXPFLASH_BINARY, {"/F", "300"}, "", {}, false,
                                  txptest::VanishedReader::STDERR);
  txptest::RunResult run = program.Wait();
  EXPECT_TRUE(run.out.ends_with("Flash at I/O Address 0300 Verified Successfully\n")) << run.out;
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_EQ(txptest::ReadBytes("nx45rom.bin"), txptest::ReadBytes("txpsim/adapter0.flash"));
}

TEST_F(Stop, InterruptDuringAFlashCopyStopsItAndRestoresTheRegisters) {
  UseAdapter(R"({"interrupt_after": 1000})");
  auto run = txptest::RunTxpflash({"/W", "300"}, "", {"TXP_TRACE=trace.txt"});
  EXPECT_EQ(BANNER, run.out);
  EXPECT_EQ(STOPPED_BY_INTERRUPT, run.err);
  EXPECT_EQ(1, run.exitStatus);
  std::string trace = txptest::ReadFile("trace.txt");
  // A trace line such as "R 0308 1234" takes 12 bytes with its newline, so 1000 accesses need
  // about 12000 bytes, while the limit allows some 8300 accesses.
  EXPECT_LT(trace.size(), 100000u) << "the copy went on after the stop";
  EXPECT_NE(std::string::npos, trace.find("W 030E 0000\nW 0306 0000\nW 030C 0000\nW 03C0 7000\n"
                                          "W 03C0 6000\nW 0308 1234\n"));
}

}  // namespace
