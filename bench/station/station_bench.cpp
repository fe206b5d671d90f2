// The station figures, printed rather than checked: /L /F of a machine of
// eight adapters (four of each generation) whose chips take their real time
// at a tenth of it, for one adapter alone, all eight in sequence and all eight
// in station mode (TXP_JOBS=all); the same on the untimed machine, where
// station mode may only cost a few milliseconds; and what
// TXP_FLASH_SKIP_UNCHANGED=1 saves. Station mode's output and chips are
// compared with the sequential run's, since a figure for a run that does
// something else would mean nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e_runner.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int ADAPTERS = 8;
constexpr int UNTIMED_REPETITIONS = 5;
const char* const TIMING = R"({"scale": 0.1})";

struct Run {
  double seconds = 0;
  txptest::RunResult result;
};

// The machine directory ./txpsim with eight adapters, every one starting
// from the chips the default machine gives its adapter of that generation.
class StationMachine {
 public:
  StationMachine() {
    for (int generation = 1; generation <= 2; ++generation) {
      std::string name = "txpsim/adapter" + std::to_string(generation - 1);
      nvram_.push_back(txptest::ReadBytes(name + ".nvram"));
      flash_.push_back(txptest::ReadBytes(name + ".flash"));
    }
  }

  void Describe(bool timed) const {
    std::string devices;
    for (int i = 0; i < ADAPTERS; ++i) {
      bool first = i < ADAPTERS / 2;
      char device[160];
      snprintf(device, sizeof device,
               R"(%s{"name": "a%d", "generation": %d, "bus": %d, "bar0": "0x%04X",)"
               R"( "flash_device_code": "%s"})",
               i == 0 ? "" : ",\n  ", i, first ? 1 : 2, i + 1, 0x0301 + 0x100 * i,
               first ? "0x6D" : "0x20");
      devices += device;
    }
    txptest::WriteFile("txpsim/machine.json",
                       std::string(R"({"format": 1, )") +
                           (timed ? std::string(R"("timing": )") + TIMING + ", " : "") +
                           "\"devices\": [\n  " + devices + "]}\n");
  }

  // Every chip as it was before the first run.
  void Reset() const {
    for (int i = 0; i < ADAPTERS; ++i) {
      int generation = i < ADAPTERS / 2 ? 0 : 1;
      txptest::WriteBytes(ChipFile(i, "nvram"), nvram_[generation]);
      txptest::WriteBytes(ChipFile(i, "flash"), flash_[generation]);
    }
  }

  std::vector<Bytes> Chips() const {
    std::vector<Bytes> chips;
    for (int i = 0; i < ADAPTERS; ++i) {
      chips.push_back(txptest::ReadBytes(ChipFile(i, "nvram")));
      chips.push_back(txptest::ReadBytes(ChipFile(i, "flash")));
    }
    return chips;
  }

 private:
  static std::string ChipFile(int adapter, const char* kind) {
    return "txpsim/a" + std::to_string(adapter) + "." + kind;
  }

  std::vector<Bytes> nvram_;
  std::vector<Bytes> flash_;
};

Run Timed(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  auto started = std::chrono::steady_clock::now();
  Run run;
  run.result = txptest::RunTxpflash(args, "", env);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (run.result.exitStatus != 0) {
    fprintf(stderr, "station_bench: txpflash exited %d: %s", run.result.exitStatus,
            run.result.err.c_str());
  }
  return run;
}

Run FromStart(const StationMachine& machine, const std::vector<std::string>& args,
              const std::vector<std::string>& env = {}) {
  machine.Reset();
  return Timed(args, env);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Station mode against the sequential run: the same output, status and chips.
bool SameAsSequence(const StationMachine& machine, const Run& sequence,
                    const std::vector<Bytes>& sequenceChips, const Run& station) {
  return sequence.result.out == station.result.out &&
         sequence.result.exitStatus == station.result.exitStatus &&
         sequenceChips == machine.Chips();
}

void TimedFigures(const StationMachine& machine) {
  machine.Describe(true);
  printf("Timed machine %s, /L /F:\n", TIMING);
  double one1 = FromStart(machine, {"/L", "300", "/F"}).seconds;
  double one2 = FromStart(machine, {"/L", "700", "/F"}).seconds;
  Run sequence = FromStart(machine, {"/L", "/F"});
  std::vector<Bytes> sequenceChips = machine.Chips();
  Run station = FromStart(machine, {"/L", "/F"}, {"TXP_JOBS=all"});
  bool same = SameAsSequence(machine, sequence, sequenceChips, station);
  double one = std::max(one1, one2);
  printf("  one adapter alone, generation 1   %7.2f s\n", one1);
  printf("  one adapter alone, generation 2   %7.2f s\n", one2);
  printf("  all eight in sequence             %7.2f s\n", sequence.seconds);
  printf("  all eight in station mode         %7.2f s\n", station.seconds);
  printf("  station/one %.2f (target 1.25 at most), sequence/station %.2f\n", station.seconds / one,
         sequence.seconds / station.seconds);
  printf("  station output, status and chips as in sequence: %s\n", same ? "yes" : "NO");
}

void UntimedFigures(const StationMachine& machine) {
  machine.Describe(false);
  std::vector<double> sequence;
  std::vector<double> station;
  bool same = true;
  for (int repetition = 0; repetition < UNTIMED_REPETITIONS; ++repetition) {
    Run inSequence = FromStart(machine, {"/L", "/F"});
    std::vector<Bytes> sequenceChips = machine.Chips();
    Run inStation = FromStart(machine, {"/L", "/F"}, {"TXP_JOBS=all"});
    same = same && SameAsSequence(machine, inSequence, sequenceChips, inStation);
    sequence.push_back(inSequence.seconds);
    station.push_back(inStation.seconds);
  }
  printf("Untimed machine, /L /F of all eight (median of %d):\n", UNTIMED_REPETITIONS);
  printf("  in sequence %.1f ms, in station mode %.1f ms: station mode costs %+.1f ms\n",
         Median(sequence) * 1000, Median(station) * 1000,
         (Median(station) - Median(sequence)) * 1000);
  printf("  station output, status and chips as in sequence: %s\n", same ? "yes" : "NO");
}

void SkipUnchangedFigures(const StationMachine& machine) {
  machine.Describe(true);
  const std::vector<std::string> skip = {"TXP_FLASH_SKIP_UNCHANGED=1"};
  printf("Timed machine, one adapter, without and with TXP_FLASH_SKIP_UNCHANGED=1:\n");
  double update = FromStart(machine, {"/U", "300"}).seconds;
  double updateSkip = FromStart(machine, {"/U", "300"}, skip).seconds;
  printf("  /U                                %7.2f s %7.2f s\n", update, updateSkip);
  machine.Reset();
  Timed({"/F", "300"});  // the chip holds the image from here on
  double same = Timed({"/F", "300"}).seconds;
  double sameSkip = Timed({"/F", "300"}, skip).seconds;
  printf("  /F of the image the chip holds    %7.2f s %7.2f s\n", same, sameSkip);
  double fresh = FromStart(machine, {"/F", "300"}).seconds;
  double freshSkip = FromStart(machine, {"/F", "300"}, skip).seconds;
  printf("  /F of a new image                 %7.2f s %7.2f s\n", fresh, freshSkip);
}

}  // namespace

int main() {
  txptest::TempDir dir;
  std::string prepared = txptest::PrepareSampleRun(txptest::DefaultMachine::MADE_NOW);
  if (!prepared.empty()) {
    fprintf(stderr, "station_bench: %s\n", prepared.c_str());
    return 1;
  }
  unsigned processors = std::thread::hardware_concurrency();
  printf("%u processors", processors);
  if (processors < ADAPTERS + 1) {
    printf(" (fewer than the %d that station mode's figure needs: one per adapter, one more)",
           ADAPTERS + 1);
  }
  printf("\n");
  StationMachine machine;
  TimedFigures(machine);
  UntimedFigures(machine);
  SkipUnchangedFigures(machine);
  return 0;
}
