// The run log (TXP_LOG) through the built program: one JSON line per operation
// on an adapter, with what it read, used and printed; refused before anything
// is touched when it cannot be opened; whole lines from programs sharing it.
#include <gtest/gtest.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e_runner.h"
#include "support/test_support.h"

namespace {

using Json = nlohmann::json;
using txptest::ReadBytes;
using txptest::ReadFile;
using txptest::RunTxpflash;

std::string Sha256(const std::string& content) {
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, content.size(), reinterpret_cast<const uint8_t*>(content.data()));
  sha256_digest(&context, sizeof digest, digest);
  std::string hex;
  char pair[3];
  for (size_t i = 0; i < sizeof digest; ++i) {
    snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

Json FileEntry(const std::string& name) {
  std::string content = ReadFile(name);
  return {{"name", name}, {"size", content.size()}, {"sha256", Sha256(content)}};
}

std::vector<Json> LogLines(const std::string& path) {
  std::vector<Json> lines;
  std::istringstream log(ReadFile(path));
  for (std::string line; std::getline(log, line);) {
    lines.push_back(Json::parse(line));
  }
  return lines;
}

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

// The sample files, both BIOS images and the default machine.
class RunLog : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ("", txptest::PrepareSampleRun(txptest::DefaultMachine::MADE_NOW));
  }
  static void SetFaults(int adapter, const Json& faults) {
    Json machine = Json::parse(ReadFile("txpsim/machine.json"));
    machine["devices"][adapter]["faults"] = faults;
    txptest::WriteFile("txpsim/machine.json", machine.dump(2));
  }
  static std::vector<uint8_t> Chips(int adapter) {
    std::string name = "txpsim/adapter" + std::to_string(adapter);
    std::vector<uint8_t> cells = ReadBytes(name + ".nvram");
    std::vector<uint8_t> flash = ReadBytes(name + ".flash");
    cells.insert(cells.end(), flash.begin(), flash.end());
    return cells;
  }

  txptest::TempDir dir_;
};

TEST_F(RunLog, TwoAdapterRunWritesOneLinePerAdapter) {
  Json inputs0 = {FileEntry("nvramfc.def"), FileEntry("nvramfc.dat"), FileEntry("nx45rom.bin")};
  Json inputs1 = {FileEntry("nvram46.def"), FileEntry("nvram46.dat"), FileEntry("nx46rom.bin")};
  std::filesystem::copy("txpsim", "txpsim.start", std::filesystem::copy_options::recursive);
  txptest::RunResult unlogged = RunTxpflash({"/L", "/F"});
  std::filesystem::remove_all("txpsim");
  std::filesystem::rename("txpsim.start", "txpsim");

  txptest::RunResult run = RunTxpflash({"/L", "/F"}, "", {"TXP_LOG=run.log"});
  EXPECT_EQ(0, run.exitStatus);
  EXPECT_EQ(unlogged.out, run.out);
  EXPECT_EQ("", run.err);
  std::vector<Json> lines = LogLines("run.log");
  ASSERT_EQ(2U, lines.size());

  const std::regex isoTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  struct Expected {
    const char* io;
    int generation;
    const char* serial;
    const char* before;
    const char* after;
    const Json& inputs;
  };
  const Expected expected[] = {{"0300", 1, "n45001", "1.00", "1.05", inputs0},
                               {"0400", 2, "n46001", "2.00", "2.05", inputs1}};
  for (size_t i = 0; i < lines.size(); ++i) {
    const Json& line = lines[i];
    const Expected& want = expected[i];
    SCOPED_TRACE(line.dump());
    EXPECT_TRUE(std::regex_match(line["time"].get<std::string>(), isoTime));
    EXPECT_EQ(HostName(), line["host"]);
    EXPECT_EQ("sim", line["platform"]);
    EXPECT_EQ(std::filesystem::canonical("txpsim").string(), line["where"]);
    EXPECT_EQ(want.io, line["io_address"]);
    EXPECT_EQ(want.generation, line["generation"]);
    EXPECT_EQ("a", line["operation"]);
    EXPECT_EQ("write NOVRAM and flash", line["operation_name"]);
    EXPECT_EQ(want.serial, line["serial_before"]);
    EXPECT_EQ(want.serial, line["serial_after"]);
    EXPECT_EQ(want.before, line["bios_version_before"]);
    EXPECT_EQ(want.after, line["bios_version_after"]);
    EXPECT_EQ(want.inputs, line["inputs"]);
    EXPECT_EQ(Json::array(), line["outputs"]);
    EXPECT_EQ(0, line["status"]);
    EXPECT_FALSE(line.contains("stop_signal"));
    std::string io = want.io;
    Json messages = {"Programing NOVRAM at Address " + io,
                     "NOVRAM at Address " + io + " Loaded Successfully",
                     "Current version of flash BIOS at I/O Address " + io + " is " + want.before,
                     "New version of flash BIOS at address " + io + " will be " + want.after,
                     "Programming flash at I/O Address " + io,
                     "Verifying flash at I/O Address " + io,
                     "Flash at I/O Address " + io + " Verified Successfully"};
    EXPECT_EQ(messages, line["messages"]);
    EXPECT_GE(line["duration_s"].get<double>(), 0.0);
  }
}

// /D: the NOVRAM read is the one before and after; the save file is an output.
TEST_F(RunLog, SaveRecordsTheSerialAndTheFileWritten) {
  txptest::RunResult run = RunTxpflash({"/D", "400"}, "", {"TXP_LOG=run.log"});
  ASSERT_EQ(0, run.exitStatus);
  std::vector<Json> lines = LogLines("run.log");
  ASSERT_EQ(1U, lines.size());
  EXPECT_EQ("d", lines[0]["operation"]);
  EXPECT_EQ("n46001", lines[0]["serial_before"]);
  EXPECT_EQ("n46001", lines[0]["serial_after"]);
  EXPECT_EQ(nullptr, lines[0]["bios_version_before"]);
  EXPECT_EQ(Json::array({FileEntry("nvram46.def")}), lines[0]["inputs"]);
  EXPECT_EQ(Json::array({FileEntry("nx46nvrm.sav")}), lines[0]["outputs"]);
}

// The programming pass's counts: adapter0's BIOS 1.00 differs from 1.05 in
// its first sector (the version) and in the one that ends the lower half (its
// checksum), 8 KB and 16 KB of the boot-sector chip; a dump runs no pass.
TEST_F(RunLog, FlashPassCountsWhatWasErasedSkippedAndProgrammed) {
  const std::vector<std::string> skip = {"TXP_LOG=run.log", "TXP_FLASH_SKIP_UNCHANGED=1"};
  ASSERT_EQ(0, RunTxpflash({"/F", "300"}, "", skip).exitStatus);
  ASSERT_EQ(0, RunTxpflash({"/F", "300"}, "", {"TXP_LOG=run.log"}).exitStatus);
  ASSERT_EQ(0, RunTxpflash({"/F", "300"}, "", skip).exitStatus);
  ASSERT_EQ(0, RunTxpflash({"/W", "300"}, "", {"TXP_LOG=run.log"}).exitStatus);
  std::vector<Json> lines = LogLines("run.log");
  ASSERT_EQ(4U, lines.size());
  const Json expected[] = {
      {2, 8, 0x2000 + 0x4000}, {10, 0, 131072}, {0, 10, 0}, {nullptr, nullptr, nullptr}};
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].dump());
    EXPECT_EQ(expected[i],
              Json::array({lines[i]["flash_sectors_erased"], lines[i]["flash_sectors_skipped"],
                           lines[i]["flash_bytes_programmed"]}));
  }
}

// With /P nothing is read before the write: only the serial after is known.
TEST_F(RunLog, TypedSerialIsOnlyTheOneAfter) {
  txptest::RunResult run = RunTxpflash({"/P", "/L", "300"}, "1234567A12345\n", {"TXP_LOG=run.log"});
  ASSERT_EQ(0, run.exitStatus) << run.out;
  std::vector<Json> lines = LogLines("run.log");
  ASSERT_EQ(1U, lines.size());
  EXPECT_EQ(nullptr, lines[0]["serial_before"]);
  EXPECT_EQ("a12345", lines[0]["serial_after"]);
  EXPECT_EQ("Programing NOVRAM at Address 0300", lines[0]["messages"][0]);
  EXPECT_EQ("Enter Serial Number for adapter at I/O address 0300: ", lines[0]["messages"][1]);
}

// A quiet run prints nothing, but the log keeps what went wrong.
TEST_F(RunLog, FailingOperationIsLoggedWithItsStatusAndMessages) {
  SetFaults(0, {{"flash_program_fail", {"0x4000"}}});
  txptest::RunResult run = RunTxpflash({"/Q", "/F"}, "", {"TXP_LOG=run.log"});
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_EQ("", run.out);
  std::vector<Json> lines = LogLines("run.log");
  ASSERT_EQ(1U, lines.size()) << "the run stops at the adapter that failed";
  EXPECT_EQ("0300", lines[0]["io_address"]);
  EXPECT_EQ(1, lines[0]["status"]);
  EXPECT_EQ("1.00", lines[0]["bios_version_before"]);
  EXPECT_EQ(nullptr, lines[0]["bios_version_after"]) << "what the flash holds is not known";
  Json messages = lines[0]["messages"];
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ("Error Programming Flash at I/O Address 0300", messages.back());
}

struct UnusableLog {
  const char* name;
  const char* path;
};

class RunLogRefused : public RunLog, public testing::WithParamInterface<UnusableLog> {};

TEST_P(RunLogRefused, BeforeAnyPortAccess) {
  std::filesystem::create_directory("logs");
  ASSERT_EQ(0, mkfifo("unread-fifo", 0644));
  std::vector<uint8_t> before0 = Chips(0);
  std::vector<uint8_t> before1 = Chips(1);
  txptest::RunResult run =
      RunTxpflash({"/L", "/F"}, "", {std::string("TXP_LOG=") + GetParam().path, "TXP_TRACE=trace"});
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_EQ("", run.out);
  EXPECT_EQ(0U, run.err.rfind(std::string("TXP_LOG: cannot open ") + GetParam().path, 0))
      << run.err;
  EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n'));
  EXPECT_FALSE(std::filesystem::exists("trace"));
  EXPECT_EQ(before0, Chips(0));
  EXPECT_EQ(before1, Chips(1));
}

INSTANTIATE_TEST_SUITE_P(Paths, RunLogRefused,
                         testing::Values(UnusableLog{"MissingDirectory", "no-such-dir/run.log"},
                                         UnusableLog{"Directory", "logs"},
                                         UnusableLog{"FifoNobodyReads", "unread-fifo"}),
                         [](const testing::TestParamInfo<UnusableLog>& param) {
                           return std::string(param.param.name);
                         });

// A log that stops taking lines stops the run before the next adapter.
TEST_F(RunLog, WriteFailureStopsBeforeTheNextAdapter) {
  if (!std::filesystem::exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full";
  }
  std::vector<uint8_t> before1 = Chips(1);
  txptest::RunResult run = RunTxpflash({"/L", "/F"}, "", {"TXP_LOG=/dev/full"});
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_EQ(
      "TXP_LOG: cannot write to /dev/full: No space left on device; no further adapter is "
      "started\n",
      run.err);
  EXPECT_EQ(ReadBytes("nx45rom.bin"), ReadBytes("txpsim/adapter0.flash"));
  EXPECT_EQ(before1, Chips(1));
}

// Two stations on one file: every line arrives whole, none lost.
TEST_F(RunLog, TwoProgramsAppendWholeLines) {
  std::filesystem::copy("txpsim", "station1", std::filesystem::copy_options::recursive);
  std::filesystem::copy("txpsim", "station2", std::filesystem::copy_options::recursive);
  constexpr int ROUNDS = 8;
  for (int round = 0; round < ROUNDS; ++round) {
    txptest::RunningProgram one(TXPFLASH_BINARY, {"/L", "/F"}, "",
                                {"TXP_SIM_DIR=station1", "TXP_LOG=shared.log"});
    txptest::RunningProgram two(TXPFLASH_BINARY, {"/L", "/F"}, "",
                                {"TXP_SIM_DIR=station2", "TXP_LOG=shared.log"});
    ASSERT_EQ(0, one.Wait().exitStatus);
    ASSERT_EQ(0, two.Wait().exitStatus);
  }
  std::vector<Json> lines;
  ASSERT_NO_THROW(lines = LogLines("shared.log"));
  ASSERT_EQ(4U * ROUNDS, lines.size());
  int fromStation1 = 0;
  for (const Json& line : lines) {
    EXPECT_EQ(0, line["status"]);
    fromStation1 += line["where"].get<std::string>().ends_with("/station1") ? 1 : 0;
  }
  EXPECT_EQ(2 * ROUNDS, fromStation1);
}

}  // namespace
