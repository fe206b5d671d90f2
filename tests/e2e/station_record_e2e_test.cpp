// What a station run records equals what the same run in sequence records:
// every field of every run-log line (times, durations and the run's id
// aside), standard output and the chips, operation by operation, on the
// default machine and on one with an NXA4502 pair beside a generation-2 board.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "support/e2e_runner.h"
#include "support/test_support.h"

namespace {

using txptest::ReadBytes;
using txptest::RunResult;
using txptest::RunTxpflash;
using Json = nlohmann::json;
using Chips = std::map<std::string, std::vector<uint8_t>>;

// The two chips of an NXA4502 (one slot, two functions) and a generation-2 board.
const char* const PAIR_MACHINE = R"({"format": 1, "devices": [
  {"name": "p0", "generation": 1, "bus": 1, "slot": 0, "function": 0, "bar0": "0x0301",
   "flash_device_code": "0x6D"},
  {"name": "p1", "generation": 1, "bus": 1, "slot": 0, "function": 1, "bar0": "0x0501"},
  {"name": "g2", "generation": 2, "bus": 2, "slot": 0, "function": 0, "bar0": "0x0401"}]})";

struct RecordCase {
  const char* name;
  std::vector<std::string> args;
  const char* stdinText;
  bool flashProgrammedFirst;  // so that a verification passes
};

// Enough answers for three adapters, a refused one and the pair's repeat among them.
const char* const SERIALS = "12345678b00001\n12345678b00002\n12345678b00003\n";
const char* const DUAL_TEST_SERIALS =
    "12345678b00001\nshort\n12345678b00001\n12345678b00002\n12345678b00003\n";

const std::vector<RecordCase> CASES = {
    {"WriteNvram", {"/L"}, "", false},
    {"WriteFlash", {"/F"}, "", false},
    {"WriteNvramAndFlash", {"/L", "/F"}, "", false},
    {"Update", {"/U"}, "", false},
    {"SerialsTyped", {"/P", "/L", "/F"}, SERIALS, false},
    {"DualTest", {"/T"}, DUAL_TEST_SERIALS, false},
    {"MenuNvramAndFlash", {"/M"}, "a\n", false},
    {"MenuVerify", {"/M"}, "c\n", true},
    {"MenuSerialNumbers", {"/M"}, "s\n", false},
    {"MenuVersions", {"/M"}, "v\n", false},
    {"MenuUpdate", {"/M"}, "u\n", false},
};

struct RecordedRun {
  RunResult result;
  Chips chips;
  std::vector<Json> log;
};

// A time of day a message names, such as the warning of a serial number
// typed twice, is a time like the others.
std::string WithoutTimeOfDay(const std::string& text) {
  static const std::regex TIME_OF_DAY("\\([0-9]{2}:[0-9]{2}:[0-9]{2} UTC\\)");
  return std::regex_replace(text, TIME_OF_DAY, "(time)");
}

// Run at once, each adapter's update works on a copy named after its I/O
// address instead of flash.tmp; nothing else may tell the two runs apart.
Json Comparable(Json line) {
  for (const char* key : {"time", "duration_s", "operator_wait_s", "run_id"}) {
    line.erase(key);
  }
  static const std::regex OWN_COPY("/flash[0-9a-f]{4}\\.tmp$");
  if (line.contains("outputs")) {
    Json outputs = line["outputs"];
    for (Json& output : outputs) {
      output["name"] = std::regex_replace(output["name"].get<std::string>(), OWN_COPY,
                                          "/flash.tmp");
    }
    line["outputs"] = outputs;
  }
  if (line.contains("messages")) {
    Json messages = Json::array();
    for (const Json& message : line["messages"]) {
      messages.push_back(WithoutTimeOfDay(message.get<std::string>()));
    }
    line["messages"] = messages;
  }
  return line;
}

// The station asks every serial number before any adapter starts: its
// standard output is the run's in sequence with each prompt and refusal
// moved, in order, to where the first adapter's output begins.
std::string WithDialogueFirst(const std::string& sequenceOut) {
  static const std::regex ASKED(
      "\nEnter Serial Number for adapter at I/O address [0-9A-F]{4}: |\nInvalid Serial Number");
  std::string dialogue;
  for (std::sregex_iterator it(sequenceOut.begin(), sequenceOut.end(), ASKED), end; it != end;
       ++it) {
    dialogue += it->str();
  }
  std::string rest = std::regex_replace(sequenceOut, ASKED, "");
  size_t firstAdapter = rest.find("\r\nPrograming NOVRAM at Address");
  if (dialogue.empty() || std::string::npos == firstAdapter) {
    return sequenceOut;
  }
  return rest.insert(firstAdapter, dialogue);
}

// Each adapter's lines are its own, in its order; the adapters' lines interleave.
std::map<std::string, std::vector<Json>> LinesByAdapter(const std::vector<Json>& log) {
  std::map<std::string, std::vector<Json>> lines;
  for (const Json& line : log) {
    lines[line["io_address"].get<std::string>()].push_back(Comparable(line));
  }
  return lines;
}

void ExpectSameLines(const std::vector<Json>& sequenceLog, const std::vector<Json>& stationLog) {
  auto sequenceLines = LinesByAdapter(sequenceLog);
  auto stationLines = LinesByAdapter(stationLog);
  ASSERT_EQ(sequenceLines.size(), stationLines.size());
  for (const auto& [address, lines] : sequenceLines) {
    ASSERT_EQ(lines.size(), stationLines[address].size()) << address;
    for (size_t i = 0; i < lines.size(); ++i) {
      const Json& expected = lines[i];
      const Json& got = stationLines[address][i];
      for (const auto& [key, value] : expected.items()) {
        EXPECT_EQ(value, got.value(key, Json("(absent)"))) << address << " " << key;
      }
      for (const auto& [key, value] : got.items()) {
        EXPECT_TRUE(expected.contains(key)) << address << " " << key << " only in station mode";
      }
    }
  }
}

// The sample files, and the machine kept as the factory left it in ./factory.
void PrepareMachine(bool pair) {
  ASSERT_EQ("", txptest::PrepareSampleRun(txptest::DefaultMachine::MADE_NOW));
  if (pair) {
    std::filesystem::remove_all("txpsim");
    std::filesystem::create_directory("txpsim");
    txptest::WriteFile("txpsim/machine.json", PAIR_MACHINE);
    for (const char* name : {"p0", "p1", "g2"}) {
      bool gen1 = 'p' == name[0];
      ASSERT_EQ(
          0, txptest::RunTxpsim({"mkrom", "--generation", gen1 ? "1" : "2", "--version",
                                 gen1 ? "1.00" : "2.00", std::string("txpsim/") + name + ".flash"})
                 .exitStatus);
    }
    ASSERT_EQ(0, RunTxpflash({"/Q", "/P", "/L"}, "12345678n45001\n12345678n45002\n12345678n46001\n")
                     .exitStatus);
  }
  std::filesystem::copy("txpsim", "factory", std::filesystem::copy_options::recursive);
}

// From the factory's chips, with no work file or log of an earlier run.
RecordedRun RunOnFreshMachine(const RecordCase& test, const std::vector<std::string>& env) {
  std::filesystem::remove_all("txpsim");
  std::filesystem::copy("factory", "txpsim", std::filesystem::copy_options::recursive);
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    std::string name = entry.path().filename().string();
    if (name.ends_with(".tmp") || name.ends_with(".sav") || "run.log" == name) {
      std::filesystem::remove(entry.path());
    }
  }
  if (test.flashProgrammedFirst) {
    EXPECT_EQ(0, RunTxpflash({"/Q", "/F"}).exitStatus);
  }
  std::vector<std::string> withLog = env;
  withLog.push_back("TXP_LOG=run.log");
  RecordedRun run;
  run.result = RunTxpflash(test.args, test.stdinText, withLog);
  for (const auto& entry : std::filesystem::directory_iterator("txpsim")) {
    if (entry.path().extension() != ".json") {
      run.chips[entry.path().filename().string()] = ReadBytes(entry.path());
    }
  }
  run.log = txptest::LogLines("run.log");
  return run;
}

class StationRecord : public testing::TestWithParam<std::tuple<bool, RecordCase>> {
 protected:
  void SetUp() override { PrepareMachine(std::get<0>(GetParam())); }

  txptest::TempDir dir_;
};

TEST_P(StationRecord, EqualsTheRecordOfTheRunInSequence) {
  const RecordCase& test = std::get<1>(GetParam());
  RecordedRun sequence = RunOnFreshMachine(test, {});
  RecordedRun station = RunOnFreshMachine(test, {"TXP_JOBS=all"});
  ASSERT_EQ(0, sequence.result.exitStatus) << sequence.result.out << sequence.result.err;
  EXPECT_EQ(sequence.result.exitStatus, station.result.exitStatus);
  EXPECT_EQ(WithDialogueFirst(sequence.result.out), station.result.out);
  EXPECT_EQ(WithoutTimeOfDay(sequence.result.err), WithoutTimeOfDay(station.result.err));
  EXPECT_TRUE(sequence.chips == station.chips) << "the chips differ";

  ExpectSameLines(sequence.log, station.log);
}

INSTANTIATE_TEST_SUITE_P(Runs, StationRecord,
                         testing::Combine(testing::Bool(), testing::ValuesIn(CASES)),
                         [](const testing::TestParamInfo<StationRecord::ParamType>& param) {
                           return std::string(std::get<0>(param.param) ? "PairMachine_"
                                                                       : "DefaultMachine_") +
                                  std::get<1>(param.param).name;
                         });

// The adapter in the middle of the table (0500, the pair's second chip) has
// a NOVRAM whose checksum is wrong: its own process finds that it needs a
// serial number, and the station asks the operator for it, once, naming it.
// With an empty line (true) or at the end of input (false) as the last answer.
class BadNvramInTheMiddle : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    PrepareMachine(true);
    std::vector<uint8_t> nvram = ReadBytes("factory/p1.nvram");
    nvram[40] ^= 1;
    txptest::WriteBytes("factory/p1.nvram", nvram);
  }

  txptest::TempDir dir_;
};

TEST_P(BadNvramInTheMiddle, IsAskedThroughTheStationsDialogue) {
  const RecordCase answered = {"Answered",
                               {"/L", "/F"},
                               GetParam() ? "short\n12345678b00077\n\n" : "short\n12345678b00077\n",
                               false};
  RecordedRun sequence = RunOnFreshMachine(answered, {});
  RecordedRun station = RunOnFreshMachine(answered, {"TXP_JOBS=all"});
  ASSERT_EQ(0, sequence.result.exitStatus) << sequence.result.out;
  EXPECT_EQ(0, station.result.exitStatus);
  EXPECT_EQ(sequence.result.out, station.result.out);
  EXPECT_EQ(WithoutTimeOfDay(sequence.result.err), WithoutTimeOfDay(station.result.err));
  EXPECT_EQ(2u, txptest::CountOf(station.result.out, "Enter Serial Number"))
      << "asked again after the refused line only";
  EXPECT_EQ(2u, txptest::CountOf(station.result.out,
                                 "\nEnter Serial Number for adapter at I/O address 0500: "));
  EXPECT_TRUE(sequence.chips == station.chips) << "the chips differ";
  ExpectSameLines(sequence.log, station.log);
}

// Nothing typed, or no more input: that adapter ends as it does in sequence,
// its chips untouched; the others, already at work, finish.
TEST_P(BadNvramInTheMiddle, EmptyAnswerEndsThatAdapterAsInSequence) {
  const RecordCase unanswered = {"Unanswered", {"/L", "/F"}, GetParam() ? "\n" : "", false};
  RecordedRun sequence = RunOnFreshMachine(unanswered, {});
  RecordedRun station = RunOnFreshMachine(unanswered, {"TXP_JOBS=all"});
  EXPECT_EQ(2, sequence.result.exitStatus);
  EXPECT_EQ(2, station.result.exitStatus);
  EXPECT_EQ(1u, txptest::CountOf(station.result.out, "Enter Serial Number"));
  EXPECT_TRUE(station.result.out.starts_with(sequence.result.out))
      << "the adapters up to it print what they print in sequence";
  EXPECT_TRUE(ReadBytes("factory/p1.nvram") == station.chips["p1.nvram"]);
  EXPECT_TRUE(ReadBytes("factory/p1.flash") == station.chips["p1.flash"]);
  std::vector<Json> sequenceLog = sequence.log;
  std::vector<Json> stationLog;
  for (const Json& line : station.log) {
    if ("0400" != line["io_address"]) {
      stationLog.push_back(line);
    }
  }
  ExpectSameLines(sequenceLog, stationLog);
}

INSTANTIATE_TEST_SUITE_P(LastAnswer, BadNvramInTheMiddle, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "EmptyLine" : "EndOfInput");
                         });

}  // namespace
