// Speed of the simulated machine: a whole /F (version scan, program, verify;
// about three million port accesses) and single port accesses through the
// platform boundary.
#include <benchmark/benchmark.h>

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

// The machine with its chip files in a temporary directory, and two images
// so that every run really erases and programs.
class FlashBench {
 public:
  FlashBench() : machine_({{1, 0x6D, Image(1)}}) {
    txptest::WriteBytes("first.bin", Image(2));
    txptest::WriteBytes("second.bin", Image(3));
  }
  bool opened() const { return machine_.opened(); }

 private:
  static txptest::FlashImage Image(uint8_t seed) {
    txptest::FlashImage image = txptest::PatternImage(seed);
    txptest::PutVersionMarker(&image, 0x1F000, "1.05");  // the scan reads almost everything
    return image;
  }

  txptest::TempDir dir_;
  txptest::FlashMachine machine_;
};

void BM_WholeWriteFlash(benchmark::State& state) {
  FlashBench bench;
  if (!bench.opened()) {
    state.SkipWithError("the simulated machine did not open");
    return;
  }
  RunFlags |= FLAG_QUIET;
  bool first = true;
  for (auto _ : state) {
    strcpy(RomFileNameGen1, first ? "first.bin" : "second.bin");
    first = !first;
    IoBase = IO_BASE;
    if (0 != RunFlashOperation()) {
      state.SkipWithError("the flash operation failed");
      return;
    }
  }
}
BENCHMARK(BM_WholeWriteFlash)->Unit(benchmark::kMillisecond);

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
