// The progress line on standard error: its text, how often it is drawn, and
// that it is cleared before anything else is printed and when the work ends.
#include "common/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/messages.h"
#include "program_state.h"
#include "support/test_support.h"

namespace {

// Back to the first column, then the terminal's erase to the end of the line.
constexpr char CLEAR[] = "\r\x1b[K";

class Progress : public testing::Test {
 protected:
  void SetUp() override {
    ResetProgramState();
    // The source of the 0300 that starts each expected line.
    IoBase = 0x0300;
    ProgressForce(true);
    testing::internal::CaptureStderr();
  }
  void TearDown() override {
    ProgressForce(false);
    ResetProgramState();
  }
  // Ends the capture begun in SetUp, so each test calls it exactly once; googletest allows only
  // one capture of standard error at a time.
  static std::string Stderr() { return testing::internal::GetCapturedStderr(); }
};

// With a unit the line ends in the unit and a percentage, 65536 of 131072 being 50%; with an empty
// unit it stops after the total. Each ProgressEnd adds one CLEAR.
TEST_F(Progress, LineNamesTheAdapterTheWorkAndHowFarItIs) {
  ProgressBegin("programming flash", "bytes", 131072);
  ProgressAt(65536);
  ProgressEnd();
  ProgressForce(true);
  ProgressBegin("writing NOVRAM word", "", 128);
  ProgressAt(64);
  ProgressEnd();
  EXPECT_EQ(std::string("\r0300: programming flash 65536 of 131072 bytes (50%)\x1b[K") + CLEAR +
                "\r0300: writing NOVRAM word 64 of 128\x1b[K" + CLEAR,
            Stderr());
}

// However often the work reports, a slow terminal gets a few lines a second.
TEST_F(Progress, DrawsAtMostFourTimesASecond) {
  auto start = std::chrono::steady_clock::now();
  ProgressBegin("verifying flash", "bytes", 1000);
  std::chrono::milliseconds elapsed{0};
  for (uint32_t done = 0; elapsed < std::chrono::milliseconds(600); ++done) {
    // The remainder keeps the reported position between 0 and 999, below the total, however many
    // rounds the loop makes.
    ProgressAt(done % 1000);
    elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
  }
  ProgressEnd();
  std::string shown = Stderr();
  size_t draws = txptest::CountOf(shown, "\r0300: verifying flash");
  EXPECT_GE(draws, 2U);
  // The limit follows the time really spent: 600 ms allows 600 / 250 + 1 = 3 draws, and a run held
  // up to 1000 ms allows 5. The one added is the draw at the start.
  EXPECT_LE(draws, static_cast<size_t>(elapsed.count() / 250 + 1));
  EXPECT_TRUE(shown.ends_with(CLEAR));
}

TEST_F(Progress, MessageOnStandardOutputClearsTheLineFirst) {
  txptest::OutputCapture out;
  ProgressBegin("programming flash", "bytes", 100);
  ProgressAt(10);
  Say("\nError Programming Flash at I/O Address %04X\n", IoBase);
  EXPECT_EQ("\nError Programming Flash at I/O Address 0300\n", out.Take());
  // Taken before ProgressEnd, so the clearing sequence at the end can only come from Say.
  EXPECT_TRUE(Stderr().ends_with(CLEAR));
  ProgressEnd();
}

// Two separate cases: shown but ended without a step, then not shown although steps and a tick are
// reported.
TEST_F(Progress, NothingIsDrawnWhenNotShownOrBeforeTheFirstStep) {
  ProgressBegin("reading flash", "bytes", 100);
  ProgressEnd();
  ProgressForce(false);
  ProgressBegin("reading flash", "bytes", 100);
  ProgressAt(50);
  ProgressTick();
  ProgressEnd();
  EXPECT_EQ("", Stderr());
}

}  // namespace
