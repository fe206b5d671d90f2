// Speed of the simulated machine: a whole /F (version scan, program, verify;
// about three million port accesses), untraced and traced, and single port
// accesses through the platform boundary. The whole /F reports its time per
// port access ("per_access") and its share of the time the chip itself takes
// to be written ("of_chip_time"): every sector erased and every byte
// programmed, at the datasheet figures the timed simulator gives the device
// (about 10.9 s for the boot-sector chip). The simulator is held to an
// untraced /F of at most 1/60 of that (of_chip_time 0.0167), and a traced one
// of at most three times the untraced.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "adapter/platform.h"
#include "adapter/registers.h"
#include "common/run_context.h"
#include "flash/flash_chip.h"
#include "flash/flash_files.h"
#include "platform/sim/jedec_flash.h"
#include "platform/sim/machine_config.h"
#include "platform/sim/sim_clock.h"
#include "program_state.h"
#include "run_flags.h"
#include "support/flash_helpers.h"

namespace {

constexpr uint16_t IO_BASE = 0x300;
constexpr uint8_t DEVICE_CODE = 0x6D;
constexpr const char* IMAGES[] = {"first.bin", "second.bin"};

using txptest::TestMachine;

// The marker near the end: the scan reads almost everything.
txptest::FlashImage Image(uint8_t seed) { return txptest::VersionedImage(seed, 0x1F000, "1.05"); }

// The machine with its chip files in a temporary directory, and two images
// so that every run really erases and programs. The platform reaches the
// machine as the program's does, without a recorder in between.
class FlashBench {
 public:
  explicit FlashBench(TestMachine::Record record = TestMachine::Record::NOTHING)
      : machine_({{1, DEVICE_CODE, Image(1)}}, record) {
    txptest::WriteBytes(IMAGES[0], Image(2));
    txptest::WriteBytes(IMAGES[1], Image(3));
  }
  bool opened() const { return machine_.opened(); }
  txptest::FlashMachine& machine() { return machine_; }
  // One /F with the next image; false when it failed.
  bool WriteFlash() {
    strcpy(RomFileNameGen1, IMAGES[next_]);
    next_ = 1 - next_;
    IoBase = IO_BASE;
    return 0 == RunFlashOperation();
  }
  // One /F with the image the last one programmed.
  bool WriteFlashAgain() {
    IoBase = IO_BASE;
    return 0 == RunFlashOperation();
  }

 private:
  txptest::TempDir dir_;
  txptest::FlashMachine machine_;
  int next_ = 0;
};

// Port accesses of one /F, averaged over the two images, counted once by a
// recorder.
double PortAccessesPerWrite() {
  static double accesses = [] {
    FlashBench bench(TestMachine::Record::CALLS);
    RunFlags |= FLAG_QUIET;
    if (!bench.opened() || !bench.WriteFlash() || !bench.WriteFlash()) {
      return 0.0;
    }
    size_t count = 0;
    for (const txptest::PlatformCall& call : bench.machine().recorder().calls()) {
      count += ('R' == call.kind || 'W' == call.kind) ? 1 : 0;
    }
    return static_cast<double>(count) / 2;
  }();
  return accesses;
}

// How long the chip model, timed as the machine file's defaults make it, stays
// busy after the command just given: read at every step of its virtual clock
// until the status poll (DQ7) gives the data.
int64_t BusyNanoseconds(txpsim::JedecFlash& chip, txpsim::VirtualClock& clock, uint32_t address,
                        uint8_t data, int64_t step) {
  const int64_t started = clock.Now();
  while ((chip.BusRead(address) & 0x80) != (data & 0x80)) {
    clock.Step(step);
  }
  return clock.Now() - started;
}

// The time the device itself takes to be erased (a chip erase lasts every
// sector's erase) and to have every byte programmed, from the timed chip
// model on a virtual clock.
double ChipSeconds() {
  static double seconds = [] {
    char device[160];
    snprintf(device, sizeof device,
             R"({"format": 1, "timing": {"clock": "virtual"}, "devices": [{"generation": 1,
                 "bar0": "0x0301", "flash_device_code": "0x%02X"}]})",
             DEVICE_CODE);
    txpsim::FlashSettings settings =
        txpsim::ParseMachineConfig(device, "bench.json").devices[0].flash;
    txpsim::VirtualClock clock;
    settings.clock = &clock;
    std::vector<uint8_t> cells(txpsim::FLASH_SIZE, 0x00);
    txpsim::JedecFlash chip(std::span<uint8_t, txpsim::FLASH_SIZE>(cells), settings);
    for (auto [address, value] : {std::pair{0x5555u, 0xAA},
                                  {0x2AAAu, 0x55},
                                  {0x5555u, 0x80},
                                  {0x5555u, 0xAA},
                                  {0x2AAAu, 0x55},
                                  {0x5555u, 0x10}}) {
      chip.BusWrite(address, static_cast<uint8_t>(value));
    }
    int64_t erase = BusyNanoseconds(chip, clock, 0, 0xFF, NANOSECONDS_PER_MILLISECOND);
    for (auto [address, value] :
         {std::pair{0x5555u, 0xAA}, {0x2AAAu, 0x55}, {0x5555u, 0xA0}, {0x0000u, 0x00}}) {
      chip.BusWrite(address, static_cast<uint8_t>(value));
    }
    int64_t program = BusyNanoseconds(chip, clock, 0, 0x00, NANOSECONDS_PER_MICROSECOND);
    return static_cast<double>(erase + program * txpsim::FLASH_SIZE) / NANOSECONDS_PER_SECOND;
  }();
  return seconds;
}

void ReportPerAccess(benchmark::State& state) {
  const auto PER_ITERATION =
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert;
  state.counters["per_access"] = benchmark::Counter(PortAccessesPerWrite(), PER_ITERATION);
  state.counters["of_chip_time"] = benchmark::Counter(ChipSeconds(), PER_ITERATION);
}

void BM_WholeWriteFlash(benchmark::State& state) {
  ReportPerAccess(state);
  FlashBench bench;
  if (!bench.opened()) {
    state.SkipWithError("the simulated machine did not open");
    return;
  }
  RunFlags |= FLAG_QUIET;
  for (auto _ : state) {
    if (!bench.WriteFlash()) {
      state.SkipWithError("the flash operation failed");
      return;
    }
  }
}
BENCHMARK(BM_WholeWriteFlash)->Unit(benchmark::kMillisecond);

// As a user's traced run has it: the platform opened from TXP_SIM_DIR and
// TXP_TRACE, the trace going to a file (emptied between runs, untimed).
void BM_WholeWriteFlashTraced(benchmark::State& state) {
  ReportPerAccess(state);
  FlashBench bench;
  if (!bench.opened()) {
    state.SkipWithError("the simulated machine did not open");
    return;
  }
  bench.machine().Close();  // the machine directory's lock goes with it
  std::string traceFile = (std::filesystem::current_path() / "trace.txt").string();
  setenv("TXP_SIM_DIR", "txpsim", 1);
  setenv("TXP_TRACE", traceFile.c_str(), 1);
  txptest::ConfigurePlatformFromEnvironment();
  bool opened = PlatformOpen();
  unsetenv("TXP_TRACE");
  if (!opened) {
    state.SkipWithError("the traced platform did not open");
    return;
  }
  RunFlags |= FLAG_QUIET;
  for (auto _ : state) {
    if (!bench.WriteFlash()) {
      state.SkipWithError("the flash operation failed");
      break;
    }
    state.PauseTiming();
    if (0 != truncate(traceFile.c_str(), 0)) {
      state.SkipWithError("the trace file could not be emptied");
      break;
    }
    state.ResumeTiming();
  }
  PlatformClose();
}
BENCHMARK(BM_WholeWriteFlashTraced)->Unit(benchmark::kMillisecond);

// TXP_FLASH_SKIP_UNCHANGED on a chip that holds the image already: the pass
// compares every sector, erases and programs none, and verifies.
void BM_WholeWriteFlashUnchangedSkipped(benchmark::State& state) {
  FlashBench bench;
  if (!bench.opened()) {
    state.SkipWithError("the simulated machine did not open");
    return;
  }
  RunFlags |= FLAG_QUIET;
  if (!bench.WriteFlash()) {
    state.SkipWithError("the flash operation failed");
    return;
  }
  CurrentRun->flashSkipUnchanged = true;
  for (auto _ : state) {
    if (!bench.WriteFlashAgain()) {
      state.SkipWithError("the flash operation failed");
      return;
    }
  }
  CurrentRun->flashSkipUnchanged = false;
}
BENCHMARK(BM_WholeWriteFlashUnchangedSkipped)->Unit(benchmark::kMillisecond);

void BM_PortRead(benchmark::State& state) {
  FlashBench bench;
  if (!bench.opened()) {
    state.SkipWithError("the simulated machine did not open");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(PortRead16(IO_BASE + REG_SAVED));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PortRead);

// Three accesses each: control, address latch, data cycle into the chip model.
void BM_FlashByteRead(benchmark::State& state) {
  FlashBench bench;
  if (!bench.opened()) {
    state.SkipWithError("the simulated machine did not open");
    return;
  }
  IoBase = IO_BASE;
  uint32_t address = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FlashReadByte(address));
    address = (address + 1) & 0xFFFF;
  }
  state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(BM_FlashByteRead);

}  // namespace
