// Faults at a station of four adapters, each followed by the rerun a
// technician tries on the screen's advice: whatever the fault, its position in
// the table and the operation, every chip ends with the image it was meant to
// get, or its run refuses without touching it, and no run says "Verified
// Successfully" over a chip that differs from that image.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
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

class FaultStation : public testing::Test {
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
    // They left the factory with older NOVRAM defaults, in the NOVRAM and in
    // the BIOS, so that an update changes both.
    for (const std::string& each : TABLE_ORDER) {
      const std::string values = Gen1(each) ? "nvramfc.dat" : "nvram46.dat";
      txptest::WriteFile("older.dat", txptest::ReplaceAll(txptest::ReadFile(values),
                                                          "Login Retry Count            = 8",
                                                          "Login Retry Count            = 4"));
      ASSERT_EQ(0,
                txptest::RunTxpflash({"/U", each.substr(1), "/N", "older.dat", "/Q"}).exitStatus);
    }
    std::filesystem::remove("older.dat");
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

  // The operation's run on the fresh machine changes every chip, so that a
  // chip it did not reach tells from one it did.
  static void ExpectEveryChipChanged(const Chips& factory, const Chips& target) {
    for (const auto& [chip, bytes] : factory) {
      EXPECT_FALSE(target.at(chip) == bytes) << chip << " is the same after the operation";
    }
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

class StationFaults : public FaultStation, public testing::WithParamInterface<FaultCase> {};

TEST_P(StationFaults, RerunLeavesEveryChipWithItsImage) {
  const FaultCase& test = GetParam();
  UseMachine();
  const std::string keys = ResolvedKeys(test.deviceKeys, test.address);
  const Chips factory = ReadChips();
  ASSERT_EQ(0, Run(Step{test.run.args, Mode::SEQUENCE, test.run.stdinText}).exitStatus);
  const Chips target = ReadChips();
  ExpectEveryChipChanged(factory, target);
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

// Faults that come in the middle of an adapter's flash pass, and a NOVRAM
// that is bad when the run reads it, under an update, a write of both chips
// and the production test, in sequence and at once; then the technician's
// runs on the screen's advice, in sequence or at once.
enum class Fault {
  POWER_CUT,         // every process of the run is killed at once
  INTERRUPT,         // Ctrl-C
  HANGUP,            // SIGHUP, what an adapter's process gets when the station's own dies
  CHILD_KILLED,      // kill -9 of the adapter's own process (station mode)
  PARENT_KILLED,     // kill -9 of the station's process
  GONE_AFTER_ERASE,  // the card stops answering
  NVRAM_ERASED,      // all 0xFF, as on a new board: it holds no serial number
  NVRAM_CHECKSUM,    // its checksum is wrong: the operator is asked for its serial number
};

struct Operation {
  std::string name;
  std::vector<std::string> args;
  bool typesSerials;  // every serial number is typed (/T)
};

const Operation UPDATE = {"Update", {"/U"}, false};
const Operation WRITE_BOTH = {"WriteBoth", {"/L", "/F"}, false};
const Operation DUAL_TEST = {"DualTest", {"/T"}, true};

// The serial numbers the NOVRAMs hold, as the operator types them.
const std::map<std::string, std::string> SERIAL_LINES = {{"0300", "12345678n45001\n"},
                                                         {"0500", "12345678n45002\n"},
                                                         {"0400", "12345678n46001\n"},
                                                         {"0600", "12345678n46002\n"}};

std::string TypedSerials(const Operation& operation) {
  std::string lines;
  for (const std::string& address :
       operation.typesSerials ? TABLE_ORDER : std::vector<std::string>{}) {
    lines += SERIAL_LINES.at(address);
  }
  return lines;
}

struct MidPassCase {
  std::string name;
  Fault fault;
  std::string address;
  Operation operation;
  Mode mode;         // the faulted run
  Mode rerunMode;    // the technician's runs of the same command
  bool compareLogs;  // its run log is compared with that of the same fault in sequence
};

void PrintTo(const MidPassCase& test, std::ostream* out) { *out << test.name; }

// What an adapter's chips hold once the faulted run has ended.
enum class Left { FACTORY, TARGET, CUT, NO_SERIAL };

bool Killed(Fault fault) { return Fault::CHILD_KILLED == fault || Fault::PARENT_KILLED == fault; }
bool BadNvram(Fault fault) {
  return Fault::NVRAM_ERASED == fault || Fault::NVRAM_CHECKSUM == fault;
}

// At once, the faults that come at a given access of the whole run, or at a
// moment the test chooses, land at one place only while the faulted adapter
// runs alone: the others' processes are held at their adapters' locks, and
// are killed with it or stopped before they touch their chips.
bool HeldBack(Fault fault, Mode mode) {
  return Mode::STATION == mode && !BadNvram(fault) && Fault::GONE_AFTER_ERASE != fault;
}

size_t TablePlace(const std::string& address) {
  return std::find(TABLE_ORDER.begin(), TABLE_ORDER.end(), address) - TABLE_ORDER.begin();
}

Left After(Fault fault, Mode mode, const std::string& faulted, const std::string& address) {
  if (address == faulted) {
    switch (fault) {
      case Fault::POWER_CUT:
      case Fault::CHILD_KILLED:
      case Fault::GONE_AFTER_ERASE:
        return Left::CUT;  // its NOVRAM was written before the flash pass began
      case Fault::NVRAM_ERASED:
        return Left::NO_SERIAL;
      default:
        return Left::TARGET;  // a stop waits for the pass and its verification
    }
  }
  if (BadNvram(fault)) {
    return Left::TARGET;
  }
  if (Mode::SEQUENCE == mode) {
    return TablePlace(address) < TablePlace(faulted) ? Left::TARGET : Left::FACTORY;
  }
  if (HeldBack(fault, mode) && Fault::CHILD_KILLED != fault) {
    return Left::FACTORY;
  }
  return Left::TARGET;
}

int ExitStatus(Fault fault) {
  if (Fault::POWER_CUT == fault || Fault::PARENT_KILLED == fault) {
    return 128 + SIGKILL;
  }
  return BadNvram(fault) ? 0 : 1;
}

// The same fault in a run in sequence: the kill of an adapter's process is
// that of the run's one process, and the station's death is a hangup to the
// adapter's process.
Fault InSequence(Fault fault) {
  if (Fault::CHILD_KILLED == fault) {
    return Fault::POWER_CUT;
  }
  return Fault::PARENT_KILLED == fault ? Fault::HANGUP : fault;
}

// Status reads a byte program shows busy, so that a pass lasts seconds of
// the processor's time: a test that kills a process once its flash has
// changed comes in that pass however late it looks.
constexpr int SLOW_PASS_BUSY_READS = 2000;

// The places of the middle of an adapter's flash pass: after so many port
// accesses of a whole run in sequence, and after so many to its own window.
struct PassMiddle {
  uint64_t inRun = 0;
  uint64_t inWindow = 0;
};

PassMiddle MiddleOfPass(const std::string& traceFile, const std::string& address) {
  const int page = std::stoi(address, nullptr, 16) >> 8;
  char erase[16];
  snprintf(erase, sizeof erase, "W %04X 0080", (page << 8) + 2);
  uint64_t inRun = 0;
  uint64_t inWindow = 0;
  PassMiddle beforeErase;
  bool erased = false;
  std::ifstream trace(traceFile);
  for (std::string line; std::getline(trace, line);) {
    if (!line.starts_with("R ") && !line.starts_with("W ")) {
      continue;
    }
    if (!erased && line == erase) {
      erased = true;
      beforeErase = {inRun, inWindow};
    }
    ++inRun;
    if (std::stoi(line.substr(2, 4), nullptr, 16) >> 8 == page) {
      ++inWindow;
    }
  }
  EXPECT_TRUE(erased) << address;
  // Run in sequence, the adapter's pass makes every access of the run while it lasts.
  const uint64_t half = (inWindow - beforeErase.inWindow) / 2;
  return {beforeErase.inRun + half, beforeErase.inWindow + half};
}

// Processes of the run that are still at work, zombies aside.
bool Running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) {
    return false;
  }
  size_t state = line.rfind(')');
  return std::string::npos != state && line.size() > state + 2 && 'Z' != line[state + 2];
}

std::vector<int> ChildrenOf(int pid) {
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<int> children;
  for (int child = 0; list >> child;) {
    children.push_back(child);
  }
  return children;
}

// The adapter's row of the summary a run over several adapters ends with.
std::string SummaryRowOf(const std::string& err, const std::string& address) {
  size_t at = err.find("\n  " + address + "  ", err.find("txpflash: what the run did"));
  if (std::string::npos == at) {
    return "";
  }
  return err.substr(at + 1, err.find('\n', at + 1) - at - 1);
}

// The process that holds the lock on an adapter, 0 while none does.
int LockHolder(const std::string& address) {
  return txptest::FlockHolder("txpsim/" + Name(address) + ".nvram");
}

// The adapters' locks, held as another run on the machine holds them.
class HeldAdapters : public txptest::AdapterLocks {
 public:
  HeldAdapters() : txptest::AdapterLocks(TABLE_ORDER) {}
};

using Json = nlohmann::json;

// A run-log line without what differs from run to run; an adapter's own copy
// of an update at once is named after it (flash0300.tmp), where the run in
// sequence uses flash.tmp.
Json Comparable(Json line) {
  for (const char* key : {"time", "duration_s", "operator_wait_s", "run_id"}) {
    line.erase(key);
  }
  static const std::regex OWN_COPY("flash[0-9A-Fa-f]{4}\\.tmp");
  return Json::parse(std::regex_replace(line.dump(), OWN_COPY, "flash.tmp"));
}

std::map<std::string, std::vector<Json>> LinesByAdapter(const std::filesystem::path& log) {
  std::map<std::string, std::vector<Json>> lines;
  for (const Json& line : txptest::LogLines(log)) {
    lines[line["io_address"].get<std::string>()].push_back(Comparable(line));
  }
  return lines;
}

class StationFaultsMidPass : public FaultStation, public testing::WithParamInterface<MidPassCase> {
 protected:
  // A fresh machine with the fault armed, and no log or kept image of an earlier run.
  void Arm(Fault fault, Mode mode) {
    UseMachine();
    std::filesystem::remove("run.log");
    const std::string& address = GetParam().address;
    const std::string nvram = "txpsim/" + Name(address) + ".nvram";
    const uint64_t inRun = Mode::SEQUENCE == mode ? middle_.inRun : middle_.inWindow;
    switch (fault) {
      case Fault::POWER_CUT:
        SetDeviceKeys(address, R"({"faults": {"power_cut_after": )" + std::to_string(inRun) + "}}");
        break;
      case Fault::INTERRUPT:
        SetDeviceKeys(address, R"({"faults": {"interrupt_after": )" + std::to_string(inRun) + "}}");
        break;
      case Fault::HANGUP:
        SetDeviceKeys(address, R"({"faults": {"interrupt_after": )" + std::to_string(inRun) +
                                   R"(, "interrupt_signal": "SIGHUP"}})");
        break;
      case Fault::CHILD_KILLED:
      case Fault::PARENT_KILLED:
        SetDeviceKeys(address, R"({"faults": {"flash_busy_reads": )" +
                                   std::to_string(SLOW_PASS_BUSY_READS) + "}}");
        break;
      case Fault::GONE_AFTER_ERASE:
        SetDeviceKeys(address,
                      R"({"faults": {"vanish_after": )" + std::to_string(middle_.inWindow) + "}}");
        break;
      case Fault::NVRAM_ERASED:
        txptest::WriteBytes(nvram, Bytes(256, 0xFF));
        break;
      case Fault::NVRAM_CHECKSUM: {
        Bytes cells = ReadBytes(nvram);
        cells[40] ^= 1;
        txptest::WriteBytes(nvram, cells);
        break;
      }
    }
  }

  std::string FaultedInput(Fault fault) const {
    const MidPassCase& test = GetParam();
    return TypedSerials(test.operation) + (BadNvram(fault) ? SERIAL_LINES.at(test.address) : "");
  }

  // The faulted run at once with every other adapter held back until the
  // faulted one's fault has come; a kill comes once its flash has changed.
  RunResult RunHeldBack(Fault fault) {
    const MidPassCase& test = GetParam();
    const std::string flashFile = "txpsim/" + Name(test.address) + ".flash";
    const Bytes before = ReadBytes(flashFile);
    HeldAdapters held;
    txptest::RunningProgram program(TXPFLASH_BINARY, test.operation.args, FaultedInput(fault),
                                    {"TXP_LOG=run.log", "TXP_JOBS=all"});
    std::vector<int> children;
    for (int waited = 0; waited < 20000 && children.size() < TABLE_ORDER.size(); waited += 5) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      children = ChildrenOf(program.pid());
    }
    EXPECT_EQ(TABLE_ORDER.size(), children.size()) << "the adapters' processes did not start";
    held.Release(test.address);
    if (Killed(fault)) {
      int holder = 0;
      for (int waited = 0; waited < 40000 && (0 == holder || before == ReadBytes(flashFile));
           ++waited) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        holder = 0 == holder ? LockHolder(test.address) : holder;
      }
      EXPECT_NE(0, holder) << "no process took the adapter";
      if (0 != holder) {
        kill(Fault::CHILD_KILLED == fault ? holder : program.pid(), SIGKILL);
      }
      if (Fault::CHILD_KILLED == fault) {
        held.ReleaseAll();
      }
    }
    const bool hung = !program.EndsWithin(RUN_TIMEOUT_MS);
    if (hung) {
      program.Signal(SIGKILL);
    }
    RunResult run = program.Wait();
    run.hung = hung;
    // An adapter's process outlives a station that is killed: it ends once
    // it sees its parent gone.
    for (int child : children) {
      for (int waited = 0; waited < RUN_TIMEOUT_MS && Running(child); waited += 5) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return run;
  }

  RunResult RunFaulted(Fault fault, Mode mode) {
    Arm(fault, mode);
    if (HeldBack(fault, mode)) {
      return RunHeldBack(fault);
    }
    return Run(Step{GetParam().operation.args, mode, FaultedInput(fault)});
  }

  // The next step of an update that left its image kept, and the refusal of
  // a later one while it is there, say how to program it: the technician
  // does so, and deletes it once it verifies.
  bool ProgramKeptImage(const std::string& screen, const Chips& target) {
    static const std::regex ADVICE("with /O (flash[0-9A-F]*\\.tmp) /F ([0-9A-F]{3,4})");
    std::smatch advice;
    if (!std::regex_search(screen, advice, ADVICE)) {
      return false;
    }
    const std::string kept = advice[1];
    RunResult programmed = Run(Step{{"/O", kept, "/F", advice[2]}, Mode::SEQUENCE});
    EXPECT_EQ(0, programmed.exitStatus) << programmed.out << programmed.err;
    ExpectVerifiedOnlyOverTarget(programmed, ReadChips(), target);
    std::filesystem::remove(kept);
    return 0 == programmed.exitStatus;
  }

  void ExpectChips(const Chips& factory, const Chips& target, Fault fault, Mode mode) {
    const Chips chips = ReadChips();
    for (const std::string& address : TABLE_ORDER) {
      const Bytes& flash = chips.at(address + ".flash");
      const Bytes& nvram = chips.at(address + ".nvram");
      switch (After(fault, mode, GetParam().address, address)) {
        case Left::FACTORY:
          EXPECT_TRUE(factory.at(address + ".flash") == flash) << address << " flash changed";
          EXPECT_TRUE(factory.at(address + ".nvram") == nvram) << address << " NOVRAM changed";
          break;
        case Left::TARGET:
          EXPECT_TRUE(target.at(address + ".flash") == flash)
              << address << " flash lacks its image";
          EXPECT_TRUE(target.at(address + ".nvram") == nvram)
              << address << " NOVRAM lacks its image";
          break;
        case Left::CUT:
          EXPECT_FALSE(factory.at(address + ".flash") == flash) << address << " flash not touched";
          EXPECT_FALSE(target.at(address + ".flash") == flash) << address << " flash not cut";
          EXPECT_TRUE(target.at(address + ".nvram") == nvram)
              << address << " NOVRAM lacks its image";
          break;
        case Left::NO_SERIAL:
          EXPECT_TRUE(target.at(address + ".flash") == flash)
              << address << " flash lacks its image";
          EXPECT_FALSE(target.at(address + ".nvram") == nvram) << address << " NOVRAM has a serial";
          EXPECT_FALSE(factory.at(address + ".nvram") == nvram) << address << " NOVRAM not written";
          break;
      }
    }
  }

  // Each adapter's row of the summary and its end line in the run log. A
  // run that is killed prints no summary, and an adapter whose process is
  // killed with it writes no end line; the adapter that is cut has its begin
  // line all the same.
  void ExpectRecorded(const RunResult& run, Fault fault, Mode mode) {
    const std::string& faulted = GetParam().address;
    std::map<std::string, std::vector<Json>> lines;
    for (const Json& line : txptest::LogLines("run.log")) {
      lines[line["io_address"].get<std::string>()].push_back(line);
    }
    const bool summary = 128 + SIGKILL != ExitStatus(fault);
    for (const std::string& address : TABLE_ORDER) {
      const Left left = After(fault, mode, faulted, address);
      const std::string row = SummaryRowOf(run.err, address);
      std::vector<Json> ends;
      for (const Json& line : lines[address]) {
        if ("end" == line["event"]) {
          ends.push_back(line);
        }
      }
      if (Left::FACTORY == left) {
        EXPECT_TRUE(!summary || row.ends_with("not started") || row.ends_with("FAILED: stopped"))
            << address << ": " << row;
        // One that was started and stopped says so; only a power cut leaves
        // a begin line without its end.
        if (Fault::POWER_CUT != fault) {
          EXPECT_EQ(lines[address].size(), 2 * ends.size()) << address;
        }
        continue;
      }
      EXPECT_EQ(1u, lines[address].size() - ends.size()) << address << " begin lines";
      if (summary && Left::CUT == left) {
        EXPECT_NE(std::string::npos, row.find("FAILED: ")) << address << ": " << row;
      } else if (summary) {
        EXPECT_TRUE(row.ends_with("done") || row.ends_with("done (stopped after it verified)"))
            << address << ": " << row;
      }
      if (Fault::POWER_CUT == fault && address == faulted) {
        EXPECT_TRUE(ends.empty()) << address;
        continue;
      }
      ASSERT_EQ(1u, ends.size()) << address << " end lines";
      EXPECT_EQ(Left::CUT != left, ends[0]["verified"]) << ends[0].dump();
      EXPECT_EQ(Left::CUT == left ? 1 : 0, ends[0]["status"]) << ends[0].dump();
      if (Fault::PARENT_KILLED == fault && address == faulted) {
        // The station's death came while its process was in the pass.
        EXPECT_EQ("SIGHUP", ends[0].value("stop_signal_name", "")) << ends[0].dump();
      }
    }
  }

  // Field by field, the lines of the adapters that ran to their end in both
  // runs, and those of the faulted one.
  void ExpectLinesAsInSequence(std::map<std::string, std::vector<Json>> sequenceLines,
                               std::map<std::string, std::vector<Json>> stationLines) {
    const MidPassCase& test = GetParam();
    for (const std::string& address : TABLE_ORDER) {
      const Left inSequence = After(InSequence(test.fault), Mode::SEQUENCE, test.address, address);
      const Left atOnce = After(test.fault, Mode::STATION, test.address, address);
      if (address != test.address && (Left::TARGET != inSequence || Left::TARGET != atOnce)) {
        continue;
      }
      const std::vector<Json>& expected = sequenceLines[address];
      std::vector<Json>& got = stationLines[address];
      if (Fault::CHILD_KILLED == test.fault && address == test.address && !got.empty()) {
        // The station writes the end line its killed process could not;
        // killed in sequence, the adapter has its begin line only.
        EXPECT_EQ("process_died", got.back()["failure"].value("code", "")) << got.back().dump();
        got.pop_back();
      }
      ASSERT_EQ(expected.size(), got.size()) << address;
      for (size_t i = 0; i < expected.size(); ++i) {
        for (const auto& [key, value] : expected[i].items()) {
          EXPECT_EQ(value, got[i].value(key, Json("(absent)"))) << address << " " << key;
        }
        for (const auto& [key, value] : got[i].items()) {
          EXPECT_TRUE(expected[i].contains(key)) << address << " " << key << " only at once";
        }
      }
    }
  }

  PassMiddle middle_;
};

// The line standard error must hold after the faulted run: the next step,
// or what stopped the run; a run that is killed says nothing more.
std::string NextStep(const MidPassCase& test) {
  const std::string& address = test.address;
  switch (test.fault) {
    case Fault::INTERRUPT:
      return "txpflash: stopped by SIGINT; nothing further was started\n";
    case Fault::CHILD_KILLED:
    case Fault::GONE_AFTER_ERASE:
      if (UPDATE.args == test.operation.args) {
        return UpdateIncomplete(
            address, Mode::STATION == test.mode ? "flash" + address + ".tmp" : "flash.tmp");
      }
      return FlashIncomplete(address);
    case Fault::NVRAM_ERASED:
      return "txpflash: the NOVRAM at " + address +
             " holds no serial number (it is erased): the board has none; give it one with /P "
             "or /T\n";
    default:
      return "";
  }
}

TEST_P(StationFaultsMidPass, RerunLeavesEveryChipWithItsImage) {
  const MidPassCase& test = GetParam();
  const Operation& operation = test.operation;
  UseMachine();
  const Chips factory = ReadChips();
  RunResult clean = txptest::RunProgramWithin(RUN_TIMEOUT_MS, TXPFLASH_BINARY, operation.args,
                                              TypedSerials(operation), {"TXP_TRACE=pass.trace"});
  ASSERT_EQ(0, clean.exitStatus) << clean.out << clean.err;
  const Chips target = ReadChips();
  ExpectEveryChipChanged(factory, target);
  middle_ = MiddleOfPass("pass.trace", test.address);
  std::filesystem::remove("pass.trace");

  std::map<std::string, std::vector<Json>> sequenceLines;
  if (test.compareLogs) {
    RunResult sequence = RunFaulted(InSequence(test.fault), Mode::SEQUENCE);
    EXPECT_EQ(ExitStatus(InSequence(test.fault)), sequence.exitStatus) << sequence.err;
    sequenceLines = LinesByAdapter("run.log");
  }

  RunResult run = RunFaulted(test.fault, test.mode);
  EXPECT_FALSE(run.hung);
  EXPECT_EQ(ExitStatus(test.fault), run.exitStatus) << run.out << run.err;
  ExpectChips(factory, target, test.fault, test.mode);
  ExpectVerifiedOnlyOverTarget(run, ReadChips(), target);
  const bool cut = Left::CUT == After(test.fault, test.mode, test.address, test.address);
  std::vector<std::string> keptAfter;
  if (cut && UPDATE.args == operation.args) {
    keptAfter = {Mode::STATION == test.mode ? "flash" + test.address + ".tmp" : "flash.tmp"};
    EXPECT_TRUE(target.at(test.address + ".flash") == txptest::KeptImageBytes(keptAfter.front()))
        << "the kept image is the one the flash was to get";
  }
  EXPECT_EQ(keptAfter, KeptLeft());
  EXPECT_NE(std::string::npos, run.err.find(NextStep(test))) << run.err;
  ExpectRecorded(run, test.fault, test.mode);
  if (Fault::INTERRUPT == test.fault) {
    // The note that the stop waits: it came while the pass was under way.
    EXPECT_EQ(1u, txptest::CountOf(run.err, "txpflash: stop requested; ")) << run.err;
  }
  if (Fault::NVRAM_CHECKSUM == test.fault) {
    EXPECT_EQ(1u, txptest::CountOf(run.out, "\nEnter Serial Number for adapter at I/O address " +
                                                test.address + ": "))
        << run.out;
  }

  if (test.compareLogs) {
    ExpectLinesAsInSequence(sequenceLines, LinesByAdapter("run.log"));
  }

  SetDeviceKeys(test.address, R"({"faults": {}})");
  if (Fault::NVRAM_ERASED == test.fault) {
    // The warning's advice: give the board its serial number with /P.
    RunResult typed =
        Run(Step{{"/P", "/L", Hex(test.address)}, Mode::SEQUENCE, SERIAL_LINES.at(test.address)});
    EXPECT_EQ(0, typed.exitStatus) << typed.out << typed.err;
  }
  if (!keptAfter.empty() && Fault::POWER_CUT != test.fault) {
    EXPECT_TRUE(ProgramKeptImage(run.err, target)) << run.err;  // as its next step says
  }
  for (int runs = 0; runs < 3; ++runs) {
    RunResult again = Run(Step{operation.args, test.rerunMode, TypedSerials(operation)});
    EXPECT_FALSE(again.hung);
    ExpectVerifiedOnlyOverTarget(again, ReadChips(), target);
    if (0 == again.exitStatus || !ProgramKeptImage(again.out + again.err, target)) {
      EXPECT_EQ(0, again.exitStatus) << again.out << again.err;
      break;
    }
  }
  const Chips chips = ReadChips();
  for (const std::string& address : TABLE_ORDER) {
    EXPECT_TRUE(target.at(address + ".flash") == chips.at(address + ".flash")) << address;
    EXPECT_TRUE(target.at(address + ".nvram") == chips.at(address + ".nvram")) << address;
  }
  EXPECT_TRUE(KeptLeft().empty());
}

std::vector<MidPassCase> MidPassCases() {
  const std::map<std::string, std::string> positions = {
      {"0300", "First"}, {"0400", "Middle"}, {"0600", "Last"}};
  const std::vector<std::pair<Fault, std::string>> faults = {
      {Fault::POWER_CUT, "PowerCut"},
      {Fault::INTERRUPT, "Interrupt"},
      {Fault::CHILD_KILLED, "ProcessKilled"},
      {Fault::PARENT_KILLED, "StationKilled"},
      {Fault::GONE_AFTER_ERASE, "GoneAfterErase"},
      {Fault::NVRAM_ERASED, "NvramErased"},
      {Fault::NVRAM_CHECKSUM, "NvramChecksum"}};
  std::vector<MidPassCase> cases;
  for (const auto& [fault, faultName] : faults) {
    for (const Operation& operation : {UPDATE, WRITE_BOTH, DUAL_TEST}) {
      // The production test types every serial number: none is kept to be asked.
      if (BadNvram(fault) && operation.typesSerials) {
        continue;
      }
      for (const auto& [address, position] : positions) {
        for (Mode mode : {Mode::SEQUENCE, Mode::STATION}) {
          if (Killed(fault) && Mode::SEQUENCE == mode) {
            continue;
          }
          for (Mode rerunMode : {Mode::SEQUENCE, Mode::STATION}) {
            // The faulted adapter in the middle, rerun at once: its log
            // against that of the same fault in sequence.
            bool compareLogs =
                Mode::STATION == mode && Mode::STATION == rerunMode && "0400" == address;
            cases.push_back({faultName + "At" + position + operation.name + ModeName(mode) +
                                 "Rerun" + ModeName(rerunMode),
                             fault, address, operation, mode, rerunMode, compareLogs});
          }
        }
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, StationFaultsMidPass, testing::ValuesIn(MidPassCases()),
                         [](const testing::TestParamInfo<MidPassCase>& param) {
                           return param.param.name;
                         });

}  // namespace
