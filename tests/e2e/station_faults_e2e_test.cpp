// Faults at a station of four adapters, each followed by the rerun a
// technician tries on the screen's advice: whatever the fault, its position in
// the table and the operation, every chip ends with the image it was meant to
// get, or its run refuses without touching it, and no run says "Verified
// Successfully" over a chip that differs from that image.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e_runner.h"
#include "support/test_support.h"

namespace {

using txptest::ReadBytes;
using txptest::RunResult;
using Bytes = std::vector<uint8_t>;
using Chips = std::map<std::string, Bytes>;

constexpr int RUN_TIMEOUT_MS = 120000;

// Table order: discovery lists the generation-1 adapters first.
const std::vector<std::string> TABLE_ORDER = {"0300", "0500", "0400", "0600"};
const std::vector<std::string> KEPT_FILES = {"flash.tmp", "flash0300.tmp", "flash0400.tmp",
                                             "flash0500.tmp", "flash0600.tmp"};

std::string Name(const std::string& address) { return "a" + address.substr(1); }
bool Gen1(const std::string& address) { return "0300" == address || "0500" == address; }
int DeviceIndex(const std::string& address) { return address[1] - '3'; }

// The machine file lists them in bus order; 0300 has the boot-sector flash.
const char* const MACHINE_JSON = R"({"format": 1, "devices": [
    {"name": "a300", "generation": 1, "bar0": "0x0301", "flash_device_code": "0x6D"},
    {"name": "a400", "generation": 2, "bar0": "0x0401"},
    {"name": "a500", "generation": 1, "bar0": "0x0501"},
    {"name": "a600", "generation": 2, "bar0": "0x0601"}]})";

enum class Mode { SEQUENCE, STATION };

// One run of the technician's: the command, what is typed, in sequence or at once.
struct Step {
  std::vector<std::string> args;
  Mode mode;
  std::string stdinText = "";
  bool refused = false;  // it must refuse: the screen's advice is to run it to be told how
};

enum class FlashAfter { UNCHANGED, TARGET, NEITHER };

struct FaultCase {
  std::string name;
  std::string address;  // the adapter with the fault
  std::string deviceKeys;  // its keys in the machine file ("faults"); BEFORE_ERASE
                           // stands for the accesses an update makes before its first erase
  Step run;
  FlashAfter flashAfter;    // the faulted adapter's flash after the run
  std::string keptAfter;    // the kept image left, empty for none
  std::string errHas;       // a line standard error must hold
  std::vector<Step> rerun;  // the technician's next commands, on the card put right
  bool faultStays = false;  // the fault is the board's own: it stays for the rerun
};

void PrintTo(const FaultCase& test, std::ostream* out) { *out << test.name; }

class StationFaults : public testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ("", txptest::PrepareSampleRun(txptest::DefaultMachine::MADE_NOW));
  }

  // A fresh machine of four adapters, each NOVRAM holding a serial number and
  // each flash an older BIOS than the images to program.
  static void UseMachine() {
    std::filesystem::remove_all("txpsim");
    for (const std::string& kept : KEPT_FILES) {
      std::filesystem::remove(kept);
    }
    std::filesystem::create_directory("txpsim");
    txptest::WriteFile("txpsim/machine.json", MACHINE_JSON);
    for (const std::string& each : TABLE_ORDER) {
      ASSERT_EQ(0, txptest::RunTxpsim({"mkrom", "--generation", Gen1(each) ? "1" : "2",
                                       "--version", Gen1(each) ? "1.00" : "2.00",
                                       "txpsim/" + Name(each) + ".flash"})
                       .exitStatus);
    }
    ASSERT_EQ(0, txptest::RunTxpflash({"/Q", "/P", "/L"},
                                      "12345678n45001\n12345678n45002\n12345678n46001\n"
                                      "12345678n46002\n")
                     .exitStatus);
  }

  // The keys of the faulted adapter's entry in the machine file.
  static void SetDeviceKeys(const std::string& address, const std::string& keys) {
    const nlohmann::json parsed = nlohmann::json::parse(keys);
    for (const auto& [key, value] : parsed.items()) {
      txptest::SetDeviceKey("txpsim/machine.json", DeviceIndex(address), key, value);
    }
  }

  // The accesses to the adapter's window that an update of it alone makes
  // before its flash pass asks the chip for its device code, the last read
  // before the first erase.
  static int AccessesBeforeDeviceCode(const std::string& address) {
    txptest::RunTxpflash({"/U", address}, "", {"TXP_TRACE=update.trace"});
    const int base = std::stoi(address, nullptr, 16);
    char autoselect[16];
    char erase[16];
    snprintf(autoselect, sizeof autoselect, "W %04X 0090", base + 2);
    snprintf(erase, sizeof erase, "W %04X 0080", base + 2);
    std::istringstream trace(txptest::ReadFile("update.trace"));
    std::filesystem::remove("update.trace");
    int accesses = 0;
    int beforeDeviceCode = -1;
    for (std::string line; std::getline(trace, line) && !line.starts_with(erase);) {
      if (line.starts_with(autoselect)) {
        beforeDeviceCode = accesses;
      }
      bool access = line.starts_with("R ") || line.starts_with("W ");
      if (access && std::stoi(line.substr(2, 4), nullptr, 16) >> 8 == base >> 8) {
        ++accesses;
      }
    }
    return beforeDeviceCode;
  }

  static std::string ResolvedKeys(const std::string& keys, const std::string& address) {
    const std::string mark = "BEFORE_ERASE";
    if (std::string::npos == keys.find(mark)) {
      return keys;
    }
    std::string count = std::to_string(AccessesBeforeDeviceCode(address));
    UseMachine();
    return txptest::ReplaceAll(keys, mark, count);
  }

  static Chips ReadChips() {
    Chips chips;
    for (const std::string& address : TABLE_ORDER) {
      for (const char* kind : {".nvram", ".flash"}) {
        chips[address + kind] = ReadBytes("txpsim/" + Name(address) + kind);
      }
    }
    return chips;
  }

  static std::vector<std::string> KeptLeft() {
    std::vector<std::string> left;
    for (const std::string& kept : KEPT_FILES) {
      if (std::filesystem::exists(kept)) {
        left.push_back(kept);
      }
    }
    return left;
  }

  static RunResult Run(const Step& step) {
    std::vector<std::string> env = {"TXP_LOG=run.log"};
    if (Mode::STATION == step.mode) {
      env.push_back("TXP_JOBS=all");
    }
    return txptest::RunProgramWithin(RUN_TIMEOUT_MS, TXPFLASH_BINARY, step.args, step.stdinText,
                                     env);
  }

  // No run may say it verified a flash that does not hold what it was to get.
  static void ExpectVerifiedOnlyOverTarget(const RunResult& run, const Chips& chips,
                                           const Chips& target) {
    for (const std::string& address : TABLE_ORDER) {
      if (run.out.find("Flash at I/O Address " + address + " Verified Successfully") !=
          std::string::npos) {
        EXPECT_TRUE(target.at(address + ".flash") == chips.at(address + ".flash"))
            << address << " verified over a flash that differs from its image";
      }
    }
  }

  txptest::TempDir dir_;
};

TEST_P(StationFaults, RerunLeavesEveryChipWithItsImage) {
  const FaultCase& test = GetParam();
  UseMachine();
  const std::string keys = ResolvedKeys(test.deviceKeys, test.address);
  const Chips factory = ReadChips();
  ASSERT_EQ(0, Run(Step{test.run.args, Mode::SEQUENCE, test.run.stdinText}).exitStatus);
  const Chips target = ReadChips();
  UseMachine();
  SetDeviceKeys(test.address, keys);

  RunResult run = Run(test.run);
  EXPECT_FALSE(run.hung);
  EXPECT_NE(0, run.exitStatus);
  Chips chips = ReadChips();
  ExpectVerifiedOnlyOverTarget(run, chips, target);
  const Bytes& flash = chips[test.address + ".flash"];
  switch (test.flashAfter) {
    case FlashAfter::UNCHANGED:
      EXPECT_TRUE(factory.at(test.address + ".flash") == flash) << "the flash was changed";
      break;
    case FlashAfter::TARGET:
      EXPECT_TRUE(target.at(test.address + ".flash") == flash) << "the flash lacks its image";
      break;
    case FlashAfter::NEITHER:
      EXPECT_FALSE(factory.at(test.address + ".flash") == flash);
      EXPECT_FALSE(target.at(test.address + ".flash") == flash);
      break;
  }
  std::vector<std::string> keptAfter;
  if (!test.keptAfter.empty()) {
    keptAfter.push_back(test.keptAfter);
    EXPECT_TRUE(target.at(test.address + ".flash") == txptest::KeptImageBytes(test.keptAfter))
        << "the kept image is the one the flash was to get";
  }
  EXPECT_EQ(keptAfter, KeptLeft());
  EXPECT_NE(std::string::npos, run.err.find(test.errHas)) << run.err;
  if (test.keptAfter.empty()) {
    EXPECT_EQ(std::string::npos, (run.out + run.err).find("kept")) << run.out << run.err;
  }

  if (!test.faultStays) {
    SetDeviceKeys(test.address, R"({"faults": {}})");
  }
  for (const Step& step : test.rerun) {
    RunResult again = Run(step);
    EXPECT_FALSE(again.hung);
    ExpectVerifiedOnlyOverTarget(again, ReadChips(), target);
    if (!test.faultStays) {
      EXPECT_EQ(step.refused ? 1 : 0, again.exitStatus) << again.out << again.err;
    }
    for (const std::string& kept : KeptLeft()) {
      // The advice ends "then delete it" once the flash is verified.
      if (0 == again.exitStatus) {
        std::filesystem::remove(kept);
      }
    }
  }
  chips = ReadChips();
  for (const std::string& address : TABLE_ORDER) {
    const Chips& expected = test.faultStays && test.address == address ? factory : target;
    EXPECT_TRUE(expected.at(address + ".flash") == chips[address + ".flash"]) << address;
    EXPECT_TRUE(target.at(address + ".nvram") == chips[address + ".nvram"]) << address;
  }
  EXPECT_TRUE(KeptLeft().empty());
}

std::string NoDeviceCode(const std::string& address) {
  return "txpflash: the flash chip of the adapter at " + address +
         " gives no device code (it reads FF); nothing was erased\n";
}

std::string CardGone(const std::string& address) {
  return "txpflash: the adapter at " + address +
         " stopped answering; check that the card is seated, run the same command again, and "
         "reject the board if it happens twice\n";
}

std::string ModeName(Mode mode) { return Mode::STATION == mode ? "Station" : "Sequence"; }

std::string Hex(const std::string& address) { return address.substr(1); }

std::string FlashIncomplete(const std::string& address) {
  return "txpflash: the flash at " + address + " is incomplete; run /F " + Hex(address) +
         " again, and reject the board if it fails twice\n";
}

std::string UpdateIncomplete(const std::string& address, const std::string& kept) {
  return "txpflash: the flash at " + address + " is incomplete; program the image kept in " +
         kept + " with /O " + kept + " /F " + Hex(address) +
         ", delete it once the flash is verified, and reject the board if it fails twice\n";
}

const char* const PROGRAM_FAILS = R"({"faults": {"flash_program_fail": ["0x04100"]}})";

std::vector<FaultCase> Cases() {
  std::vector<FaultCase> cases;
  const std::map<std::string, std::string> positions = {
      {"0300", "First"}, {"0400", "Middle"}, {"0600", "Last"}};
  for (const auto& [address, position] : positions) {
    for (Mode mode : {Mode::STATION, Mode::SEQUENCE}) {
      const Step update{{"/U"}, mode};
      // A chip that gives no device code is never erased: there is nothing a
      // kept image could restore, and the same command finds it as it was.
      // The others are updated by a station run, which passes over it.
      cases.push_back({"NoDeviceCode" + position + "Update" + ModeName(mode), address,
                       R"({"flash_device_code": "0xFF"})", update, FlashAfter::UNCHANGED, "",
                       NoDeviceCode(address),
                       {Step{{"/U"}, Mode::STATION}, Step{{"/U"}, Mode::STATION}},
                       true});
      // A card that goes before its flash is erased: its flash holds its old
      // BIOS, and the same command, once it is seated, updates it.
      cases.push_back({"GoneBeforeEraseAt" + position + "Update" + ModeName(mode), address,
                       R"({"faults": {"vanish_after": BEFORE_ERASE}})", update,
                       FlashAfter::UNCHANGED, "", CardGone(address), {update}});
      // A byte that will not program leaves the flash incomplete: the same
      // operation on that adapter alone programs it whole; in sequence the
      // adapters after it, never started, then get the run's command.
      const Step writeBoth{{"/L", "/F"}, mode};
      std::vector<Step> again = {Step{{"/F", Hex(address)}, Mode::SEQUENCE}};
      if (Mode::SEQUENCE == mode) {
        again.push_back(writeBoth);
      }
      cases.push_back({"ProgramFailsAt" + position + "WriteBoth" + ModeName(mode), address,
                       PROGRAM_FAILS, writeBoth, FlashAfter::NEITHER, "", FlashIncomplete(address),
                       again});
    }
  }
  // An update whose programming fails keeps its image, under the adapter's own
  // name in station mode; programmed as the refusal of the next update says,
  // it restores the board, of either generation.
  for (const auto& [address, position] : positions) {
    for (Mode mode : {Mode::STATION, Mode::SEQUENCE}) {
      std::string kept = Mode::STATION == mode ? "flash" + address + ".tmp" : "flash.tmp";
      std::vector<Step> again = {Step{{"/U", Hex(address)}, Mode::SEQUENCE, "", true},
                                 Step{{"/O", kept, "/F", Hex(address)}, Mode::SEQUENCE}};
      if (Mode::SEQUENCE == mode) {
        again.push_back(Step{{"/U"}, mode});
      }
      cases.push_back({"ProgramFailsAt" + position + "Update" + ModeName(mode), address,
                       PROGRAM_FAILS, Step{{"/U"}, mode}, FlashAfter::NEITHER, kept,
                       UpdateIncomplete(address, kept), again});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, StationFaults, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<FaultCase>& param) {
                           return param.param.name;
                         });

}  // namespace
