// The run log (TXP_LOG) through the built program: a begin and an end line per
// operation on an adapter, with what it read, used, printed and left on the
// chips; refused before anything is touched when it cannot be opened; whole
// lines from programs sharing it, and none glued to a line cut short.
#include <gtest/gtest.h>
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

#include "common/version.h"
#include "support/e2e_runner.h"
#include "support/test_support.h"

namespace {

using Json = nlohmann::json;
using txptest::LogLines;
using txptest::ReadBytes;
using txptest::ReadFile;
using txptest::RunTxpflash;

std::string Sha256(const std::string& content) { return txptest::Sha256Hex(content); }

std::string Absolute(const std::string& name) {
  return (std::filesystem::current_path() / name).string();
}

Json FileEntry(const std::string& name) {
  std::string content = ReadFile(name);
  return {{"name", Absolute(name)}, {"size", content.size()}, {"sha256", Sha256(content)}};
}

std::vector<Json> EndLines(const std::string& path) {
  std::vector<Json> ends;
  for (const Json& line : LogLines(path)) {
    if (line.contains("event") && "end" == line["event"]) {
      ends.push_back(line);
    }
  }
  return ends;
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
    txptest::SetDeviceKey("txpsim/machine.json", adapter, "faults", faults);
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

// Begin and end line per adapter, sharing the run's id and the address; the
// end line says what the chips hold now.
TEST_F(RunLog, TwoAdapterRunWritesABeginAndAnEndLinePerAdapter) {
  Json inputs0 = {FileEntry("nvramfc.def"), FileEntry("nvramfc.dat"), FileEntry("nx45rom.bin")};
  Json inputs1 = {FileEntry("nvram46.def"), FileEntry("nvram46.dat"), FileEntry("nx46rom.bin")};
  std::filesystem::copy("txpsim", "txpsim.start", std::filesystem::copy_options::recursive);
  txptest::RunResult unlogged = RunTxpflash({"/L", "/F"});
  std::filesystem::remove_all("txpsim");
  std::filesystem::rename("txpsim.start", "txpsim");

  txptest::RunResult run = RunTxpflash({"/L", "/F"}, "", {"TXP_LOG=run.log"});
  EXPECT_EQ(0, run.exitStatus);
  EXPECT_EQ(unlogged.out, run.out);
  EXPECT_EQ(unlogged.err, run.err);
  std::vector<Json> lines = LogLines("run.log");
  ASSERT_EQ(4U, lines.size());

  const std::regex isoTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  const std::regex runId("[0-9a-f]{32}");
  struct Expected {
    const char* io;
    int generation;
    const char* serial;
    const char* before;
    const char* after;
    const Json& inputs;
    const char* rom;
    const char* flash;
  };
  const Expected expected[] = {
      {"0300", 1, "n45001", "1.00", "1.05", inputs0, "nx45rom.bin", "txpsim/adapter0.flash"},
      {"0400", 2, "n46001", "2.00", "2.05", inputs1, "nx46rom.bin", "txpsim/adapter1.flash"}};
  const std::string id = lines[0]["run_id"];
  EXPECT_TRUE(std::regex_match(id, runId)) << id;
  for (size_t i = 0; i < 2; ++i) {
    const Json& begin = lines[2 * i];
    const Json& line = lines[2 * i + 1];
    const Expected& want = expected[i];
    SCOPED_TRACE(line.dump());
    EXPECT_EQ("begin", begin["event"]);
    EXPECT_EQ("end", line["event"]);
    for (const char* key : {"run_id", "time", "program", "host", "platform", "where", "cwd",
                            "io_address", "generation", "operation", "operation_name"}) {
      EXPECT_EQ(begin[key], line[key]) << key;
    }
    EXPECT_EQ(Json::array({{{"name", want.inputs[0]["name"]}}}), begin["inputs"])
        << "the begin line names the files opened before the adapter is touched";
    EXPECT_EQ(id, line["run_id"]);
    EXPECT_TRUE(std::regex_match(line["time"].get<std::string>(), isoTime));
    EXPECT_EQ("txpflash " TXP_VERSION, line["program"]);
    EXPECT_EQ(HostName(), line["host"]);
    EXPECT_EQ("sim", line["platform"]);
    EXPECT_EQ(std::filesystem::canonical("txpsim").string(), line["where"]);
    EXPECT_EQ(std::filesystem::current_path().string(), line["cwd"]);
    EXPECT_EQ(want.io, line["io_address"]);
    EXPECT_EQ(want.generation, line["generation"]);
    EXPECT_EQ("a", line["operation"]);
    EXPECT_EQ("write NOVRAM and flash", line["operation_name"]);
    EXPECT_EQ(want.serial, line["serial_before"]);
    EXPECT_EQ(want.serial, line["serial_after"]);
    EXPECT_EQ(nullptr, line["serial_typed"]);
    EXPECT_EQ(false, line["second_chip_before"]);
    EXPECT_EQ(false, line["second_chip_after"]);
    EXPECT_EQ(want.before, line["bios_version_before"]);
    EXPECT_EQ(want.after, line["bios_version_after"]);
    EXPECT_EQ(want.inputs, line["inputs"]);
    EXPECT_EQ(Json::array(), line["outputs"]);
    std::string rom = ReadFile(want.rom);
    EXPECT_EQ(Json({{"size", rom.size()}, {"sha256", Sha256(rom)}}), line["programmed_image"]);
    EXPECT_EQ(Sha256(ReadFile(want.flash)), line["flash_readback_sha256"]);
    EXPECT_EQ(0, line["status"]);
    EXPECT_EQ(nullptr, line["failure"]);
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
  txptest::RunResult again = RunTxpflash({"/F", "300"}, "", {"TXP_LOG=run.log"});
  ASSERT_EQ(0, again.exitStatus);
  EXPECT_NE(id, LogLines("run.log").back()["run_id"]) << "every run has an id of its own";
}

// /D: the NOVRAM read is the one before and after; the save file is an output.
TEST_F(RunLog, SaveRecordsTheSerialAndTheFileWritten) {
  txptest::RunResult run = RunTxpflash({"/D", "400"}, "", {"TXP_LOG=run.log"});
  ASSERT_EQ(0, run.exitStatus);
  std::vector<Json> lines = EndLines("run.log");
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
  std::vector<Json> lines = EndLines("run.log");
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
  std::vector<Json> lines = EndLines("run.log");
  ASSERT_EQ(1U, lines.size());
  EXPECT_EQ(nullptr, lines[0]["serial_before"]);
  EXPECT_EQ("a12345", lines[0]["serial_after"]);
  EXPECT_EQ("a12345", lines[0]["serial_typed"]);
  EXPECT_EQ("Programing NOVRAM at Address 0300", lines[0]["messages"][0]);
  EXPECT_EQ("Enter Serial Number for adapter at I/O address 0300: ", lines[0]["messages"][1]);
}

// A quiet run prints nothing, but the log keeps what went wrong.
TEST_F(RunLog, FailingOperationIsLoggedWithItsStatusAndMessages) {
  SetFaults(0, {{"flash_program_fail", {"0x4000"}}});
  txptest::RunResult run = RunTxpflash({"/Q", "/F"}, "", {"TXP_LOG=run.log"});
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_EQ("", run.out);
  EXPECT_EQ("", run.err);
  std::vector<Json> lines = EndLines("run.log");
  ASSERT_EQ(1U, lines.size()) << "the run stops at the adapter that failed";
  EXPECT_EQ("0300", lines[0]["io_address"]);
  EXPECT_EQ(1, lines[0]["status"]);
  EXPECT_EQ(Json({{"code", "program_failed"}, {"address", 0x4000}}), lines[0]["failure"]);
  EXPECT_EQ(nullptr, lines[0]["flash_readback_sha256"]) << "no pass read the whole chip";
  EXPECT_EQ("1.00", lines[0]["bios_version_before"]);
  EXPECT_EQ(nullptr, lines[0]["bios_version_after"]) << "what the flash holds is not known";
  Json messages = lines[0]["messages"];
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ("Error Programming Flash at I/O Address 0300", messages.back());
}

// A station that kept its log across an upgrade goes on appending to it: the
// last line, written before lines had an event and a run id, is a run-log line.
TEST_F(RunLog, LogEndingInALineOfAnEarlierVersionIsAppendedTo) {
  const std::string earlier =
      R"({"time": "2026-12-20T08:00:00.000Z", "host": "st1", "platform": "linux", )"
      R"("where": "01:00.0", "io_address": "0300", "generation": 1, "operation": "f", )"
      R"("status": 0, "duration_s": 40})"
      "\n";
  txptest::WriteFile("run.log", earlier);
  txptest::RunResult run = RunTxpflash({"/F", "300"}, "", {"TXP_LOG=run.log"});
  EXPECT_EQ(0, run.exitStatus) << run.err;
  EXPECT_EQ(0U, ReadFile("run.log").rfind(earlier, 0)) << "the earlier line is kept";
  EXPECT_EQ(1U, EndLines("run.log").size());
}

struct UnusableLog {
  const char* name;
  const char* path;
};

class RunLogRefused : public RunLog, public testing::WithParamInterface<UnusableLog> {};

TEST_P(RunLogRefused, BeforeAnyPortAccess) {
  std::filesystem::create_directory("logs");
  ASSERT_EQ(0, mkfifo("unread-fifo", 0644));
  const std::string accounts = "root:x:0:0:root:/root:/bin/bash\n";
  txptest::WriteFile("accounts", accounts);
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
  EXPECT_EQ(accounts, ReadFile("accounts"));
}

INSTANTIATE_TEST_SUITE_P(Paths, RunLogRefused,
                         testing::Values(UnusableLog{"MissingDirectory", "no-such-dir/run.log"},
                                         UnusableLog{"Directory", "logs"},
                                         UnusableLog{"FifoNobodyReads", "unread-fifo"},
                                         UnusableLog{"FileThatIsNoRunLog", "accounts"}),
                         [](const testing::TestParamInfo<UnusableLog>& param) {
                           return std::string(param.param.name);
                         });

// A log that stops taking lines stops the run before the adapter it would
// have named. A file-size limit (one 512-byte block) is named as such, whether
// the log has reached it or a line is cut short by it.
TEST_F(RunLog, WriteFailureStopsBeforeTheNextAdapter) {
  std::vector<uint8_t> before0 = Chips(0);
  std::vector<uint8_t> before1 = Chips(1);
  struct Case {
    size_t filled;
    const char* after;
    bool firstTouched;
  };
  const Case cases[] = {
      {511, "the adapter at 0300 is not touched", false},  // the first begin line is refused
      {99, "no further adapter is started", true},         // its end line is cut short
  };
  for (const Case& c : cases) {
    const std::string head = R"({"event":"end","run_id":"0","note":")";
    txptest::WriteFile("run.log", head + std::string(c.filled - head.size() - 2, 'x') + "\"}\n");
    txptest::RunResult run =
        txptest::RunTxpflashWithFileLimit(1, {"/L", "/F"}, {"TXP_LOG=run.log"});
    EXPECT_EQ(1, run.exitStatus) << c.filled;
    EXPECT_EQ(std::string("TXP_LOG: cannot write to run.log: File too large; ") + c.after + "\n",
              txptest::WithoutRunSummary(run.err));
    if (!c.firstTouched) {
      EXPECT_EQ(before0, Chips(0)) << "no adapter is touched without its begin line";
    }
    EXPECT_EQ(before1, Chips(1)) << "no adapter is touched without its begin line";
  }
}

// A log whose first line was cut short (a power cut, a full disk) is still a
// run log: the next run appends to it, on a line of its own.
TEST_F(RunLog, LogCutInsideItsFirstLineIsStillAppendedTo) {
  txptest::WriteFile("run.log", "{\"event\":\"begin\",\"run_id\":\"0123");
  txptest::RunResult run = RunTxpflash({"/D", "300"}, "", {"TXP_LOG=run.log"});
  EXPECT_EQ(0, run.exitStatus) << run.err;
  std::string log = ReadFile("run.log");
  EXPECT_EQ(0U, log.find("{\"event\":\"begin\",\"run_id\":\"0123\n{\"event\":\"begin\""));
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
  ASSERT_EQ(8U * ROUNDS, lines.size());
  int fromStation1 = 0;
  for (const Json& line : lines) {
    if ("end" == line["event"]) {
      EXPECT_EQ(0, line["status"]);
    }
    fromStation1 += line["where"].get<std::string>().ends_with("/station1") ? 1 : 0;
  }
  EXPECT_EQ(4 * ROUNDS, fromStation1);
}

// The image replaced on the disk while the flash is programmed: the log names
// the bytes that were programmed and verified, not the file as it is now.
TEST_F(RunLog, ImageReplacedDuringTheRunIsLoggedAsProgrammed) {
  SetFaults(0, {{"flash_busy_reads", 200}});
  const std::string programmed = ReadFile("nx45rom.bin");
  const std::vector<uint8_t> original = ReadBytes("txpsim/adapter0.flash");
  txptest::RunningProgram program(TXPFLASH_BINARY, {"/F", "300"}, "", {"TXP_LOG=run.log"});
  // Once the chip changes, the image is open and being programmed.
  for (int waited = 0; waited < 10000 && original == ReadBytes("txpsim/adapter0.flash");
       waited += 5) {
    usleep(5000);
  }
  std::string other = programmed;
  other[0x100] = static_cast<char>(other[0x100] ^ 0xFF);
  txptest::WriteFile("replacement.bin", other);
  std::filesystem::rename("replacement.bin", "nx45rom.bin");
  ASSERT_EQ(0, program.Wait().exitStatus);

  std::vector<Json> ends = EndLines("run.log");
  ASSERT_EQ(1U, ends.size());
  const Json& line = ends[0];
  Json rom = {{"name", Absolute("nx45rom.bin")},
              {"size", programmed.size()},
              {"sha256", Sha256(programmed)}};
  EXPECT_EQ(Json::array({rom}), line["inputs"]);
  EXPECT_EQ(Sha256(programmed), line["programmed_image"]["sha256"]);
  EXPECT_EQ(Sha256(programmed), line["flash_readback_sha256"]);
  EXPECT_EQ(programmed, ReadFile("txpsim/adapter0.flash"));
}

// The image file cut, then rewritten in place, while the flash is programmed:
// the chip holds the image as it was read before the first erase.
TEST_F(RunLog, ImageCutAndRewrittenDuringThePassChangesNothingOnTheChip) {
  SetFaults(0, {{"flash_busy_reads", 200}});
  const std::string programmed = ReadFile("nx45rom.bin");
  const std::vector<uint8_t> original = ReadBytes("txpsim/adapter0.flash");
  txptest::RunningProgram program(TXPFLASH_BINARY, {"/F", "300"}, "", {"TXP_LOG=run.log"});
  for (int waited = 0; waited < 10000 && original == ReadBytes("txpsim/adapter0.flash");
       waited += 5) {
    usleep(5000);
  }
  std::filesystem::resize_file("nx45rom.bin", 16385);
  {
    FILE* file = fopen("nx45rom.bin", "r+b");
    ASSERT_NE(nullptr, file);
    fseek(file, 0x8000, SEEK_SET);
    fputs("planted while the chip was programmed", file);
    fclose(file);
  }
  txptest::RunResult run = program.Wait();
  EXPECT_EQ(0, run.exitStatus) << run.out;
  EXPECT_EQ(programmed, ReadFile("txpsim/adapter0.flash"));
  std::vector<Json> ends = EndLines("run.log");
  ASSERT_EQ(1U, ends.size());
  EXPECT_EQ(Json({{"size", programmed.size()}, {"sha256", Sha256(programmed)}}),
            ends[0]["programmed_image"]);
}

// A pass that fails part of the way names the whole image it had to program,
// not the part that reached the chip.
TEST_F(RunLog, FailedPassRecordsTheWholeImageItHad) {
  const std::string image = ReadFile("nx45rom.bin");
  for (const char* fault : {"flash_erase_fail", "flash_program_fail"}) {
    txptest::WriteFile("run.log", "");
    SetFaults(0, {{fault, {"0x4000"}}});
    txptest::RunResult run = RunTxpflash({"/F", "300"}, "", {"TXP_LOG=run.log"});
    EXPECT_EQ(1, run.exitStatus) << fault;
    std::vector<Json> ends = EndLines("run.log");
    ASSERT_EQ(1U, ends.size()) << fault;
    EXPECT_EQ(Json({{"size", image.size()}, {"sha256", Sha256(image)}}),
              ends[0]["programmed_image"])
        << fault;
  }
}

// The update programs a patched image that no file keeps afterwards: the log
// has its hash, and the hash of what the chip holds now.
TEST_F(RunLog, UpdateRecordsThePatchedImageAndTheChip) {
  txptest::RunResult run = RunTxpflash({"/U", "300"}, "", {"TXP_LOG=run.log"});
  ASSERT_EQ(0, run.exitStatus) << run.out;
  std::vector<Json> ends = EndLines("run.log");
  ASSERT_EQ(1U, ends.size());
  std::string chip = ReadFile("txpsim/adapter0.flash");
  EXPECT_EQ(Json({{"size", chip.size()}, {"sha256", Sha256(chip)}}), ends[0]["programmed_image"]);
  EXPECT_EQ(Sha256(chip), ends[0]["flash_readback_sha256"]);
  EXPECT_NE(Sha256(ReadFile("nx45rom.bin")), Sha256(chip)) << "the patched image, not the file";
}

// A power cut leaves the adapter's begin line without its end.
TEST_F(RunLog, PowerCutLeavesTheBeginLineAlone) {
  SetFaults(0, {{"power_cut_after", 5000}});
  txptest::RunResult run = RunTxpflash({"/F", "300"}, "", {"TXP_LOG=run.log"});
  EXPECT_EQ(137, run.exitStatus);
  std::vector<Json> lines = LogLines("run.log");
  ASSERT_EQ(1U, lines.size());
  EXPECT_EQ("begin", lines[0]["event"]);
  EXPECT_EQ("0300", lines[0]["io_address"]);
  EXPECT_EQ("f", lines[0]["operation"]);
}

// A stop that waited for the pass says that the pass verified; the board is done.
TEST_F(RunLog, StopAfterAVerifiedPassSaysSo) {
  SetFaults(0, {{"interrupt_after", 20000}, {"interrupt_signal", "SIGTERM"}});
  txptest::RunResult run = RunTxpflash({"/F", "300"}, "", {"TXP_LOG=run.log"});
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_TRUE(run.err.ends_with("txpflash: stopped by SIGTERM; nothing further was started\n"))
      << run.err;
  std::vector<Json> ends = EndLines("run.log");
  ASSERT_EQ(1U, ends.size());
  EXPECT_EQ(15, ends[0]["stop_signal"]);
  EXPECT_EQ("SIGTERM", ends[0]["stop_signal_name"]);
  EXPECT_EQ(true, ends[0]["verified_before_stop"]);
  EXPECT_EQ(nullptr, ends[0]["failure"]);
  EXPECT_EQ(0, ends[0]["status"]);
  EXPECT_EQ(Sha256(ReadFile("nx45rom.bin")), ends[0]["flash_readback_sha256"]);
}

// /L keeps the serial number it finds; an erased NOVRAM has none to keep.
TEST_F(RunLog, ErasedNvramIsWarnedOfAndLoggedWithoutASerial) {
  txptest::WriteBytes("txpsim/adapter0.nvram", std::vector<uint8_t>(256, 0xFF));
  txptest::RunResult run = RunTxpflash({"/L", "300"}, "", {"TXP_LOG=run.log"});
  EXPECT_EQ(0, run.exitStatus);
  EXPECT_EQ(
      "txpflash: the NOVRAM at 0300 holds no serial number (it is erased): the board has none; "
      "give it one with /P or /T\n",
      run.err);
  std::vector<Json> ends = EndLines("run.log");
  ASSERT_EQ(1U, ends.size());
  EXPECT_EQ(nullptr, ends[0]["serial_before"]);
  EXPECT_EQ(nullptr, ends[0]["serial_after"]);
  EXPECT_EQ(nullptr, ends[0]["second_chip_before"]);
}

// A line cut short by the file-size limit stays as it is; the next run's
// lines start on lines of their own.
TEST_F(RunLog, LineCutByTheSizeLimitIsNotJoinedByTheNext) {
  txptest::RunResult cut = txptest::RunTxpflashWithFileLimit(2, {"/L", "300"}, {"TXP_LOG=run.log"});
  EXPECT_EQ(1, cut.exitStatus);
  EXPECT_NE(std::string::npos, cut.err.find("TXP_LOG: cannot write to run.log")) << cut.err;
  ASSERT_EQ(1024U, std::filesystem::file_size("run.log")) << "the begin line whole, the end cut";
  txptest::RunResult next = RunTxpflash({"/L", "300"}, "", {"TXP_LOG=run.log"});
  ASSERT_EQ(0, next.exitStatus);

  std::istringstream log(ReadFile("run.log"));
  std::vector<std::string> events;
  int torn = 0;
  for (std::string line; std::getline(log, line);) {
    if (!Json::accept(line)) {
      ++torn;
      continue;
    }
    events.push_back(Json::parse(line)["event"]);
  }
  EXPECT_EQ(1, torn);
  EXPECT_EQ((std::vector<std::string>{"begin", "begin", "end"}), events);
}

// Three adapters, the second one in table order failing: what was done, what
// failed and what was never reached, after the run on standard error.
TEST_F(RunLog, SummaryAfterARunOverSeveralAdapters) {
  Json machine = Json::parse(ReadFile("txpsim/machine.json"));
  Json third = machine["devices"][0];
  third["name"] = "adapter2";
  third["bus"] = 3;
  third["bar0"] = "0x0501";
  third["nvram_file"] = "adapter2.nvram";
  third["flash_file"] = "adapter2.flash";
  third["faults"] = {{"flash_erase_fail", {"0x2000"}}};
  machine["devices"].push_back(third);
  txptest::WriteFile("txpsim/machine.json", machine.dump(2));
  std::filesystem::copy("txpsim/adapter0.nvram", "txpsim/adapter2.nvram");
  std::filesystem::copy("txpsim/adapter0.flash", "txpsim/adapter2.flash");

  txptest::RunResult run = RunTxpflash({"/L", "/F"}, "", {"TXP_LOG=run.log"});
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_EQ(
      "txpflash: the flash at 0500 is incomplete; run /F 500 again, and reject the board if it "
      "fails twice\n"
      "\n"
      "txpflash: what the run did, adapter by adapter:\n"
      "  I/O   PCI      serial    2nd  BIOS before  after   result\n"
      "  0300  01:00.0  n45001    no   1.00         1.05    done\n"
      "  0500  03:00.0  n45001    no   1.00         -       FAILED: erase failed at sector 1\n"
      "  0400  02:00.0  -         -    -            -       not started\n",
      run.err);
  std::vector<Json> ends = EndLines("run.log");
  ASSERT_EQ(2U, ends.size());
  EXPECT_EQ(Json({{"code", "erase_failed"}, {"sector", 1}, {"address", 0x2000}}),
            ends[1]["failure"]);

  txptest::RunResult quiet = RunTxpflash({"/Q", "/L", "/F"});
  EXPECT_EQ(1, quiet.exitStatus);
  EXPECT_EQ("", quiet.err);
}

// What was written is hashed as it was written: a save file that is a link to
// a device that never ends, or a FIFO, is never read back.
TEST_F(RunLog, OutputsAreNeverReadBack) {
  std::filesystem::create_symlink("/dev/zero", "nx46nvrm.sav");
  txptest::RunResult run =
      txptest::RunProgramWithin(10000, TXPFLASH_BINARY, {"/D", "400"}, "", {"TXP_LOG=run.log"});
  EXPECT_FALSE(run.hung);
  std::vector<Json> lines = LogLines("run.log");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("end", lines.back()["event"]);
}

}  // namespace
