// A machine whose chips take their time, as the built program meets it: the
// waits for a busy chip, the lock per adapter that lets runs on different
// adapters of one machine work at the same time, and a stop while one run
// waits for another's adapter. The machines keep virtual time, which only the
// program's accesses and delays move on, so no test waits for the chips and
// none depends on how loaded the machine running it is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/e2e_runner.h"
#include "support/test_support.h"

namespace {

class TimedMachine : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ("", txptest::PrepareSampleRun(txptest::DefaultMachine::MADE_NOW));
    untimed_ = txptest::ReadFile("txpsim/machine.json");
  }
  void SetTiming(const std::string& timing) { SetMachine(timing); }
  // The default machine with timing (none when empty) and a power cut after
  // that many accesses to adapter0 (none when 0).
  void SetMachine(const std::string& timing, uint64_t cutAfter = 0) {
    nlohmann::json machine = nlohmann::json::parse(untimed_);
    if (!timing.empty()) {
      machine["timing"] = nlohmann::json::parse(timing);
    }
    if (0 != cutAfter) {
      machine["devices"][0]["faults"] = {{"power_cut_after", cutAfter}};
    }
    txptest::WriteFile("txpsim/machine.json", machine.dump(2));
  }

  txptest::TempDir dir_;
  std::string untimed_;
};

// Ten sector erases of 20 ms each, an access taking 20 ns: the program polls
// through every one, ten million accesses and more where an untimed run makes
// fewer than three million, so that a power cut after five million ends only
// the timed run. Uncut, it reads as on an untimed machine.
TEST_F(TimedMachine, ProgramWaitsForTheBusyChipsWithoutFailing) {
  constexpr uint64_t CUT_AFTER = 5000000;
  std::vector<uint8_t> flash = txptest::ReadBytes("txpsim/adapter0.flash");
  std::vector<uint8_t> nvram = txptest::ReadBytes("txpsim/adapter0.nvram");
  auto restore = [&] {
    txptest::WriteBytes("txpsim/adapter0.flash", flash);
    txptest::WriteBytes("txpsim/adapter0.nvram", nvram);
  };
  SetMachine("", CUT_AFTER);
  txptest::RunResult untimed = txptest::RunTxpflash({"/L", "300", "/F"});
  ASSERT_EQ(0, untimed.exitStatus);
  std::vector<uint8_t> untimedNvram = txptest::ReadBytes("txpsim/adapter0.nvram");

  const std::string timing = R"({"scale": 0.02, "clock": "virtual"})";
  restore();
  SetMachine(timing, CUT_AFTER);
  EXPECT_EQ(128 + SIGKILL, txptest::RunTxpflash({"/L", "300", "/F"}).exitStatus)
      << "the timed run made no more accesses than the untimed one";

  restore();
  SetMachine(timing);
  txptest::RunResult timed = txptest::RunTxpflash({"/L", "300", "/F"});
  EXPECT_EQ(0, timed.exitStatus);
  EXPECT_EQ(untimed.out, timed.out);
  EXPECT_EQ("", timed.err);
  EXPECT_EQ(txptest::ReadBytes("nx45rom.bin"), txptest::ReadBytes("txpsim/adapter0.flash"));
  EXPECT_EQ(untimedNvram, txptest::ReadBytes("txpsim/adapter0.nvram"));
}

// The machine and one adapter held as a run on that adapter holds them: its
// shared lock on machine.json and its lock on the adapter.
class RunHolding {
 public:
  explicit RunHolding(const std::string& adapter)
      : machine_(open("txpsim/machine.json", O_RDONLY | O_CLOEXEC)),
        adapter_(open(("txpsim/" + adapter + ".nvram").c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~RunHolding() {
    close(adapter_);
    close(machine_);
  }
  RunHolding(const RunHolding&) = delete;
  RunHolding& operator=(const RunHolding&) = delete;
  bool holds() const {
    return flock(machine_, LOCK_SH | LOCK_NB) == 0 && flock(adapter_, LOCK_EX | LOCK_NB) == 0;
  }

 private:
  int machine_;
  int adapter_;
};

// A run on one adapter goes from its start to its end while a run on the
// other adapter of the machine is under way, and neither waits for the other.
TEST_F(TimedMachine, RunsOnTwoAdaptersOfOneMachineOverlapInTime) {
  SetTiming(R"({"scale": 0.05, "clock": "virtual"})");
  struct Case {
    const char* running;  // the adapter the run under way holds
    const char* address;  // the other run's
    const char* adapter;
    const char* image;
  };
  for (const Case& c : {Case{"adapter1", "300", "adapter0", "nx45rom.bin"},
                        Case{"adapter0", "400", "adapter1", "nx46rom.bin"}}) {
    SCOPED_TRACE(c.address);
    RunHolding running(c.running);
    ASSERT_TRUE(running.holds());
    std::vector<uint8_t> held = txptest::ReadBytes("txpsim/" + std::string(c.running) + ".flash");
    txptest::RunResult run = txptest::RunProgramWithin(60000, TXPFLASH_BINARY, {"/F", c.address});
    EXPECT_FALSE(run.hung) << "it waited for the other run";
    EXPECT_EQ(0, run.exitStatus);
    EXPECT_EQ("", run.err) << "it waited for the other run";
    EXPECT_EQ(txptest::ReadBytes(c.image),
              txptest::ReadBytes("txpsim/" + std::string(c.adapter) + ".flash"));
    EXPECT_EQ(held, txptest::ReadBytes("txpsim/" + std::string(c.running) + ".flash"));
  }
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

// Every process the run left behind, waited for: this process adopts them
// (as a subreaper) once the program that started them has ended.
void WaitForEveryDescendant() {
  while (wait(nullptr) > 0 || EINTR == errno) {
  }
}

// In station mode each adapter runs in a process of its own; a power cut
// counted over the whole run ends all of them and the program that started
// them, so that no adapter goes on to its flash after the cut.
TEST_F(TimedMachine, PowerCutInStationModeEndsEveryProcessOfTheRun) {
  ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
  nlohmann::json machine = nlohmann::json::parse(untimed_);
  machine["devices"][0]["faults"] = {{"power_cut_after", 2000}};
  untimed_ = machine.dump(2);
  SetTiming(R"({"scale": 0.05, "clock": "virtual"})");
  std::vector<uint8_t> flash0 = txptest::ReadBytes("txpsim/adapter0.flash");
  std::vector<uint8_t> flash1 = txptest::ReadBytes("txpsim/adapter1.flash");
  txptest::RunResult run = txptest::RunTxpflash({"/L", "/F"}, "", {"TXP_JOBS=all"});
  EXPECT_EQ(128 + SIGKILL, run.exitStatus);
  WaitForEveryDescendant();
  EXPECT_EQ(flash0, txptest::ReadBytes("txpsim/adapter0.flash"));
  EXPECT_EQ(flash1, txptest::ReadBytes("txpsim/adapter1.flash"));
}

}  // namespace
