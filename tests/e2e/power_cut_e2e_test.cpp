// Power cuts spread over the port accesses of a whole operation. After each
// cut the same command is run again without the fault, as an operator would:
// it must either restore the adapter or, for an update whose patched image is
// kept in flash.tmp, refuse with the message that says how to program that
// image; following that message must restore the adapter. A run never reports
// a verified flash that does not hold its image, and the patched image is
// never lost once the flash has been touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/console_texts.h"
#include "support/e2e_runner.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using txptest::ReadBytes;
using txptest::RunResult;

constexpr int RUN_TIMEOUT_MS = 120000;
constexpr int SPREAD_CUTS = 32;       // cuts at even steps from the first access to the last
constexpr int CUT_EXIT_STATUS = 137;  // 128 + SIGKILL
constexpr uint64_t INTO_NVRAM_WRITE = 15000;  // accesses before the first erase: the NOVRAM write
// Each operation's cuts are shared out over this many tests, which run side by side.
constexpr int SHARDS = 2;

struct CutOperation {
  const char* name;
  std::vector<std::string> args;
  int adapter;  // the adapter the command works on, 0 (gen 1 at 0300) or 1 (gen 2 at 0400)
  std::string serialLine;  // typed when a rerun finds the NOVRAM damaged and asks for it
};

void PrintTo(const CutOperation& operation, std::ostream* out) { *out << operation.name; }

const CutOperation OPERATIONS[] = {
    {"WriteFlash", {"/F", "300"}, 0, "NXA4500n45001\n"},
    {"WriteNvram", {"/L", "300"}, 0, "NXA4500n45001\n"},
    {"WriteNvramAndFlash", {"/L", "300", "/F", "300"}, 0, "NXA4500n45001\n"},
    {"UpdateGen1", {"/U", "300"}, 0, "NXA4500n45001\n"},
    {"UpdateGen2", {"/U", "400"}, 1, "NXA4600n46001\n"},
};

bool Updates(const CutOperation& operation) { return "/U" == operation.args[0]; }

const std::string& KeptImageMessage(int adapter) {
  return 0 == adapter ? txptest::KEPT_IMAGE_AT_0300 : txptest::KEPT_IMAGE_AT_0400;
}

// The port accesses of a traced run, and how many come before the first
// sector erase (its 0x80 command cycle) on the flash of the adapter.
struct AccessCount {
  uint64_t total = 0;
  uint64_t beforeFirstErase = 0;
};

AccessCount CountAccesses(const std::string& traceFile, int adapter) {
  const std::string eraseCycle = 0 == adapter ? "W 0302 0080" : "W 0402 0080";
  AccessCount count;
  bool erased = false;
  std::ifstream trace(traceFile);
  for (std::string line; std::getline(trace, line);) {
    if (line.starts_with("W ") || line.starts_with("R ")) {
      if (!erased && line == eraseCycle) {
        erased = true;
        count.beforeFirstErase = count.total;
      }
      ++count.total;
    }
  }
  return count;
}

// An operation, and which of its cuts a test makes: those whose place in the
// campaign's list leaves this remainder by SHARDS.
using CutShare = std::tuple<CutOperation, int>;

class PowerCutCampaign : public testing::TestWithParam<CutShare> {
 protected:
  static const CutOperation& Operation() { return std::get<0>(GetParam()); }
  static int Share() { return std::get<1>(GetParam()); }

  void SetUp() override {
    ASSERT_EQ("", txptest::PrepareSampleRun(txptest::DefaultMachine::MADE_NOW));
    machineJson_ = txptest::ReadFile("txpsim/machine.json");
    romGen2_ = ReadBytes("nx46rom.bin");
    flash_ = ReadBytes(FlashFile());
    nvram_ = ReadBytes(NvramFile());
  }

  std::string FlashFile() const {
    return "txpsim/adapter" + std::to_string(Operation().adapter) + ".flash";
  }
  std::string NvramFile() const {
    return "txpsim/adapter" + std::to_string(Operation().adapter) + ".nvram";
  }

  // The machine as it was before the operation, with a power cut after that
  // many accesses (none when 0).
  void Restore(uint64_t cutAfter) {
    std::string json = machineJson_;
    if (0 != cutAfter) {
      // The adapters' "faults" objects stand in their order in the file.
      const std::string faults = "\"faults\": {}";
      size_t at = json.find(faults);
      if (0 != Operation().adapter) {
        at = json.find(faults, at + 1);
      }
      json.replace(at, faults.size(),
                   "\"faults\": {\"power_cut_after\": " + std::to_string(cutAfter) + "}");
    }
    txptest::WriteFile("txpsim/machine.json", json);
    txptest::WriteBytes(FlashFile(), flash_);
    txptest::WriteBytes(NvramFile(), nvram_);
    txptest::WriteBytes("nx46rom.bin", romGen2_);
    std::filesystem::remove("flash.tmp");
  }

  void Disarm() { txptest::WriteFile("txpsim/machine.json", machineJson_); }

  RunResult Run(const std::vector<std::string>& args, const std::string& stdinText = "",
                const std::vector<std::string>& env = {}) {
    RunResult run =
        txptest::RunProgramWithin(RUN_TIMEOUT_MS, TXPFLASH_BINARY, args, stdinText, env);
    EXPECT_FALSE(run.hung);
    return run;
  }

  // Programs the kept image as the refusal said, whichever the generation.
  RunResult ProgramKeptImage(const std::vector<std::string>& env) {
    return Run({"/O", "flash.tmp", "/F", 0 == Operation().adapter ? "0300" : "0400"}, "", env);
  }

  // Every run of the campaign, the cut ones included, with env.
  void RunCampaign(const std::vector<std::string>& env);

  std::string machineJson_;
  Bytes romGen2_;
  Bytes flash_;  // the adapter's chips before the operation
  Bytes nvram_;
  txptest::TempDir dir_;
};

void PowerCutCampaign::RunCampaign(const std::vector<std::string>& env) {
  const CutOperation& operation = Operation();
  Restore(0);
  std::vector<std::string> traced = env;
  traced.push_back("TXP_TRACE=trace.txt");
  RunResult clean = Run(operation.args, "", traced);
  ASSERT_EQ(0, clean.exitStatus) << clean.out;
  const AccessCount accesses = CountAccesses("trace.txt", operation.adapter);
  std::filesystem::remove("trace.txt");
  const Bytes finalFlash = ReadBytes(FlashFile());
  const Bytes finalNvram = ReadBytes(NvramFile());
  ASSERT_GT(accesses.total, 1000u);

  std::vector<uint64_t> campaign;
  for (int i = 0; i < SPREAD_CUTS; ++i) {
    campaign.push_back(1 + i * (accesses.total - 1) / (SPREAD_CUTS - 1));
  }
  if (0 != accesses.beforeFirstErase) {
    campaign.push_back(accesses.beforeFirstErase);  // the copy patched, the flash not yet touched
    if (accesses.beforeFirstErase > INTO_NVRAM_WRITE) {
      campaign.push_back(accesses.beforeFirstErase - INTO_NVRAM_WRITE);
    }
  }
  std::vector<uint64_t> cuts;
  for (size_t i = 0; i < campaign.size(); ++i) {
    if (static_cast<int>(i % SHARDS) == Share()) {
      cuts.push_back(campaign[i]);
    }
  }

  int restored = 0;
  int refused = 0;
  for (uint64_t cut : cuts) {
    SCOPED_TRACE("power cut after access " + std::to_string(cut) + " of " +
                 std::to_string(accesses.total));
    Restore(cut);
    RunResult cutRun = Run(operation.args, "", env);
    EXPECT_EQ(CUT_EXIT_STATUS, cutRun.exitStatus);
    const Bytes flashAfterCut = ReadBytes(FlashFile());
    if (cutRun.out.find("Verified Successfully") != std::string::npos) {
      EXPECT_EQ(finalFlash, flashAfterCut);
    }
    const bool flashTouched = flashAfterCut != flash_ && flashAfterCut != finalFlash;
    if (Updates(operation) && flashTouched) {
      ASSERT_TRUE(std::filesystem::exists("flash.tmp")) << "the patched image is lost";
      EXPECT_EQ(finalFlash, txptest::KeptImageBytes("flash.tmp")) << "the patched image is lost";
    }

    Disarm();
    RunResult rerun = Run(operation.args, operation.serialLine, env);
    if (0 == rerun.exitStatus) {
      ++restored;
      EXPECT_EQ(finalFlash, ReadBytes(FlashFile()));
      EXPECT_EQ(finalNvram, ReadBytes(NvramFile()));
      EXPECT_FALSE(std::filesystem::exists("flash.tmp"));
      continue;
    }
    ++refused;
    ASSERT_TRUE(Updates(operation)) << rerun.out;
    EXPECT_EQ(1, rerun.exitStatus);
    EXPECT_EQ(txptest::BANNER + KeptImageMessage(operation.adapter), rerun.out);
    EXPECT_EQ(flashAfterCut, ReadBytes(FlashFile())) << "the refusal touched the flash";
    const Bytes kept = txptest::KeptImageBytes("flash.tmp");
    // The copy is patched before the first erase: one cut before that restored
    // nothing, and the rerun replaced it.
    EXPECT_EQ(finalFlash, kept);

    RunResult recovery = ProgramKeptImage(env);
    EXPECT_EQ(0, recovery.exitStatus) << recovery.out;
    EXPECT_EQ(kept, ReadBytes(FlashFile()));
    std::filesystem::remove("flash.tmp");
    RunResult again = Run(operation.args, operation.serialLine, env);
    EXPECT_EQ(0, again.exitStatus) << again.out;
    EXPECT_EQ(finalFlash, ReadBytes(FlashFile()));
    EXPECT_EQ(finalNvram, ReadBytes(NvramFile()));
  }
  RecordProperty("restored", restored);
  RecordProperty("refused", refused);
  if (Updates(operation)) {
    EXPECT_GT(refused, 0) << "no cut reached the programming pass";
  }
}

TEST_P(PowerCutCampaign, RerunRestoresOrNamesTheKeptImage) { RunCampaign({}); }

// The sectors done before a cut hold the image and are left alone by the
// rerun; the one that was cut differs, and is erased and programmed again.
TEST_P(PowerCutCampaign, RerunSkippingUnchangedSectorsRestoresOrNamesTheKeptImage) {
  RunCampaign({"TXP_FLASH_SKIP_UNCHANGED=1"});
}

std::string OperationName(const testing::TestParamInfo<CutShare>& param) {
  return std::string(std::get<0>(param.param).name) +
         (0 == std::get<1>(param.param) ? "EvenCuts" : "OddCuts");
}

INSTANTIATE_TEST_SUITE_P(Operations, PowerCutCampaign,
                         testing::Combine(testing::ValuesIn(OPERATIONS), testing::Range(0, SHARDS)),
                         OperationName);

}  // namespace
