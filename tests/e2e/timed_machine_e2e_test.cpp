// A machine whose chips take their real time, as the built program meets it:
// the waits for a busy chip, the lock per adapter that lets runs on different
// adapters of one machine work at the same time, and a stop while one run
// waits for another's adapter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e_runner.h"
#include "support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

class TimedMachine : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ("", txptest::PrepareSampleRun(txptest::DefaultMachine::MADE_NOW));
    untimed_ = txptest::ReadFile("txpsim/machine.json");
  }
  void SetTiming(const std::string& timing) {
    nlohmann::json machine = nlohmann::json::parse(untimed_);
    machine["timing"] = nlohmann::json::parse(timing);
    txptest::WriteFile("txpsim/machine.json", machine.dump(2));
  }

  txptest::TempDir dir_;
  std::string untimed_;
};

// Ten sector erases of 20 ms each at least: the program waits for every one
// and the run reads as on an untimed machine.
TEST_F(TimedMachine, ProgramWaitsForTheBusyChipsWithoutFailing) {
  std::vector<uint8_t> flash = txptest::ReadBytes("txpsim/adapter0.flash");
  std::vector<uint8_t> nvram = txptest::ReadBytes("txpsim/adapter0.nvram");
  txptest::RunResult untimed = txptest::RunTxpflash({"/L", "300", "/F"});
  ASSERT_EQ(0, untimed.exitStatus);
  std::vector<uint8_t> untimedNvram = txptest::ReadBytes("txpsim/adapter0.nvram");
  txptest::WriteBytes("txpsim/adapter0.flash", flash);
  txptest::WriteBytes("txpsim/adapter0.nvram", nvram);

  SetTiming(R"({"scale": 0.02})");
  Clock::time_point started = Clock::now();
  txptest::RunResult timed = txptest::RunTxpflash({"/L", "300", "/F"});
  auto took = Clock::now() - started;
  EXPECT_EQ(0, timed.exitStatus);
  EXPECT_EQ(untimed.out, timed.out);
  EXPECT_EQ("", timed.err);
  EXPECT_EQ(txptest::ReadBytes("nx45rom.bin"), txptest::ReadBytes("txpsim/adapter0.flash"));
  EXPECT_EQ(untimedNvram, txptest::ReadBytes("txpsim/adapter0.nvram"));
  EXPECT_GE(took, std::chrono::milliseconds(200));
}

// When a flash file first changes and when it holds the new image, as seen
// by polling it while the runs go on.
struct Progress {
  Clock::time_point firstChange{};
  Clock::time_point done{};
  bool changed = false;
  bool finished = false;
};

void Watch(const std::string& file, const std::vector<uint8_t>& before,
           const std::vector<uint8_t>& image, Progress* progress) {
  std::vector<uint8_t> now = txptest::ReadBytes(file);
  Clock::time_point seen = Clock::now();
  if (!progress->changed && now != before) {
    progress->changed = true;
    progress->firstChange = seen;
  }
  if (!progress->finished && now == image) {
    progress->finished = true;
    progress->done = seen;
  }
}

TEST_F(TimedMachine, RunsOnTwoAdaptersOfOneMachineOverlapInTime) {
  SetTiming(R"({"scale": 0.05})");
  std::vector<uint8_t> before0 = txptest::ReadBytes("txpsim/adapter0.flash");
  std::vector<uint8_t> before1 = txptest::ReadBytes("txpsim/adapter1.flash");
  std::vector<uint8_t> image0 = txptest::ReadBytes("nx45rom.bin");
  std::vector<uint8_t> image1 = txptest::ReadBytes("nx46rom.bin");
  txptest::RunningProgram first(TXPFLASH_BINARY, {"/F", "300"});
  txptest::RunningProgram second(TXPFLASH_BINARY, {"/F", "400"});
  Progress progress0;
  Progress progress1;
  Clock::time_point giveUp = Clock::now() + std::chrono::seconds(60);
  while ((!progress0.finished || !progress1.finished) && Clock::now() < giveUp) {
    Watch("txpsim/adapter0.flash", before0, image0, &progress0);
    Watch("txpsim/adapter1.flash", before1, image1, &progress1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  txptest::RunResult run0 = first.Wait();
  txptest::RunResult run1 = second.Wait();
  EXPECT_EQ(0, run0.exitStatus);
  EXPECT_EQ(0, run1.exitStatus);
  EXPECT_EQ("", run0.err + run1.err) << "neither waited for the other";
  ASSERT_TRUE(progress0.finished && progress1.finished);
  EXPECT_LT(progress1.firstChange, progress0.done) << "adapter1 began before adapter0 was done";
  EXPECT_LT(progress0.firstChange, progress1.done) << "adapter0 began before adapter1 was done";
}

TEST_F(TimedMachine, RunWaitingForAnotherRunsAdapterSaysSoAndStopsOnSigterm) {
  int held = open("txpsim/adapter0.nvram", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(0, flock(held, LOCK_EX));
  txptest::RunningProgram waiting(TXPFLASH_BINARY, {"/W", "300"});
  EXPECT_FALSE(waiting.EndsWithin(300));
  waiting.Signal(SIGTERM);
  EXPECT_TRUE(waiting.EndsWithin(5000));
  close(held);
  txptest::RunResult run = waiting.Wait();
  EXPECT_EQ(1, run.exitStatus);
  std::string inUse = "txpflash: adapter0 (I/O address 0300) is in use by process " +
                      std::to_string(getpid()) + " (";
  EXPECT_EQ(0u, run.err.find(inUse)) << run.err;
  EXPECT_NE(std::string::npos,
            run.err.find(" (lock on txpsim/adapter0.nvram); waiting for it\n"
                         "txpflash: stopped while waiting for adapter0 (I/O address 0300)\n"))
      << run.err;
  EXPECT_FALSE(std::filesystem::exists("nx4xrom.sav"));
}

// In station mode each adapter runs in a process of its own; a power cut
// counted over the whole run ends all of them and the program that started
// them, so that no adapter goes on to its flash after the cut.
TEST_F(TimedMachine, PowerCutInStationModeEndsEveryProcessOfTheRun) {
  nlohmann::json machine = nlohmann::json::parse(untimed_);
  machine["devices"][0]["faults"] = {{"power_cut_after", 2000}};
  untimed_ = machine.dump(2);
  SetTiming(R"({"scale": 0.05})");
  std::vector<uint8_t> flash0 = txptest::ReadBytes("txpsim/adapter0.flash");
  std::vector<uint8_t> flash1 = txptest::ReadBytes("txpsim/adapter1.flash");
  txptest::RunResult run = txptest::RunTxpflash({"/L", "/F"}, "", {"TXP_JOBS=all"});
  EXPECT_EQ(128 + SIGKILL, run.exitStatus);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(flash0, txptest::ReadBytes("txpsim/adapter0.flash"));
  EXPECT_EQ(flash1, txptest::ReadBytes("txpsim/adapter1.flash"));
}

}  // namespace
