// Speed of the simulated machine: a whole /F (version scan, program, verify;
// about three million port accesses), untraced and traced, and single port
// accesses through the platform boundary. The whole /F reports its time per
// port access ("per_access"), the figure the simulator is held to.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "adapter/platform.h"
#include "adapter/registers.h"
#include "flash/flash_chip.h"
#include "flash/flash_files.h"
#include "program_state.h"
#include "run_flags.h"
#include "support/flash_helpers.h"

namespace {

constexpr uint16_t IO_BASE = 0x300;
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
      : machine_({{1, 0x6D, Image(1)}}, record) {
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

void ReportPerAccess(benchmark::State& state) {
  state.counters["per_access"] =
      benchmark::Counter(PortAccessesPerWrite(), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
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
  FlashSkipUnchanged = true;
  for (auto _ : state) {
    if (!bench.WriteFlashAgain()) {
      state.SkipWithError("the flash operation failed");
      return;
    }
  }
  FlashSkipUnchanged = false;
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
