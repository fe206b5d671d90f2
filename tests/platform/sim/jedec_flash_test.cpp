// The flash model on its own, driven at its bus by datasheet command sequences,
// so that it checks the flash driver rather than echoing it.
#include "platform/sim/jedec_flash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/monotonic_clock.h"
#include "platform/sim/sim_clock.h"

namespace {

using txpsim::FLASH_SIZE;
using txpsim::FlashSettings;
using txpsim::JedecFlash;
using txpsim::VirtualClock;

constexpr uint8_t DQ7 = 0x80;
constexpr uint8_t DQ6 = 0x40;
constexpr uint8_t DQ5 = 0x20;

// A host on the chip's bus, with helpers named for the datasheet's sequences.
// None of them polls: a status read is what ends a busy count, so each test
// reads exactly when it means to.
class Bus {
 public:
  explicit Bus(FlashSettings settings = {}, uint8_t fill = 0xFF)
      : cells_(std::make_unique<uint8_t[]>(FLASH_SIZE)) {
    std::fill_n(cells_.get(), FLASH_SIZE, fill);
    chip_ = std::make_unique<JedecFlash>(std::span<uint8_t, FLASH_SIZE>(cells_.get(), FLASH_SIZE),
                                         std::move(settings));
  }

  uint8_t& Cell(uint32_t address) { return cells_[address]; }
  void Write(uint32_t address, uint8_t value) { chip_->BusWrite(address, value); }
  uint8_t Read(uint32_t address) { return chip_->BusRead(address); }

  // bank: 0 or 0x10000, the A16 that the adapter adds to every cycle.
  void Unlock(uint32_t bank = 0) {
    Write(bank | 0x5555, 0xAA);
    Write(bank | 0x2AAA, 0x55);
  }
  void Autoselect() {
    Unlock();
    Write(0x5555, 0x90);
  }
  void ProgramByte(uint32_t address, uint8_t data) {
    uint32_t bank = address & 0x10000;
    Unlock(bank);
    Write(bank | 0x5555, 0xA0);
    Write(address, data);
  }
  // The six-cycle erase commands share their first five: unlock, 0x80, unlock.
  void EraseSetup(uint32_t bank = 0) {
    Unlock(bank);
    Write(bank | 0x5555, 0x80);
    Unlock(bank);
  }
  void EraseSector(uint32_t address) {
    EraseSetup(address & 0x10000);
    Write(address, 0x30);
  }
  void EraseChip() {
    EraseSetup();
    Write(0x5555, 0x10);
  }
  // Reads until one gives final; returns the reads before it (at most limit).
  int StatusReads(uint32_t address, uint8_t final, int limit = 100) {
    for (int reads = 0; reads < limit; ++reads) {
      if (Read(address) == final) {
        return reads;
      }
    }
    return limit;
  }

 private:
  std::unique_ptr<uint8_t[]> cells_;
  std::unique_ptr<JedecFlash> chip_;
};

// A chip whose cells all hold 0x00 and whose erases end at once, so that an
// erase shows in the cells without a status read.
Bus ProgrammedBusErasingAtOnce(uint8_t deviceCode = 0x20) {
  FlashSettings settings;
  settings.deviceCode = deviceCode;
  settings.eraseBusyReads = 0;
  return Bus(settings, 0x00);
}

TEST(JedecFlash, ReadModeGivesTheCellsOfBothBanks) {
  Bus bus;
  bus.Cell(0x00001) = 0x12;
  bus.Cell(0x10001) = 0x34;
  EXPECT_EQ(0x12, bus.Read(0x00001));
  EXPECT_EQ(0x34, bus.Read(0x10001));
}

TEST(JedecFlash, AutoselectGivesTheCodesUntilTheNextCommand) {
  FlashSettings settings;
  settings.deviceCode = 0x6D;
  Bus bus(settings);
  bus.Cell(0x00001) = 0x12;
  bus.Autoselect();
  EXPECT_EQ(0x01, bus.Read(0x00000));
  EXPECT_EQ(0x6D, bus.Read(0x00001));
  EXPECT_EQ(0x6D, bus.Read(0x00001));  // reads do not end it
  // The next command sequence is taken straight from autoselect.
  bus.ProgramByte(0x00001, 0x02);
  bus.Read(0x00001);
  EXPECT_EQ(0x02, bus.Read(0x00001));
  EXPECT_EQ(0x02, bus.Cell(0x00001));
}

TEST(JedecFlash, ResetCommandLeavesAutoselect) {
  Bus bus;
  bus.Cell(0x00001) = 0x12;
  bus.Autoselect();
  EXPECT_EQ(0x20, bus.Read(0x00001));
  bus.Write(0x00000, 0xF0);
  EXPECT_EQ(0x12, bus.Read(0x00001));
}

TEST(JedecFlash, ProgramOnlyClearsBits) {
  Bus bus;
  bus.Cell(0x00100) = 0xF0;
  bus.ProgramByte(0x00100, 0x3C);
  bus.Read(0x00100);
  EXPECT_EQ(0x30, bus.Cell(0x00100));
  bus.ProgramByte(0x00100, 0xFF);
  bus.Read(0x00100);
  EXPECT_EQ(0x30, bus.Cell(0x00100));
}

TEST(JedecFlash, UnlockCyclesAreDecodedOnA14ToA0InEitherBank) {
  Bus bus;
  bus.ProgramByte(0x1ABCD, 0x5A);  // unlock cycles at 0x15555 and 0x12AAA
  bus.Read(0x1ABCD);
  EXPECT_EQ(0x5A, bus.Cell(0x1ABCD));
  EXPECT_EQ(0xFF, bus.Cell(0x0ABCD));
}

TEST(JedecFlash, StatusWhileBusyShowsComplementedDq7AndTogglingDq6) {
  FlashSettings settings;
  settings.programBusyReads = 3;
  Bus bus(settings);
  bus.ProgramByte(0x00200, 0x80);
  uint8_t first = bus.Read(0x00200);
  uint8_t second = bus.Read(0x00200);
  EXPECT_EQ(0x00, first & DQ7);
  EXPECT_EQ(0x00, first & DQ5);
  EXPECT_NE(first & DQ6, second & DQ6);
  EXPECT_EQ(0xFF, bus.Cell(0x00200));  // still busy: the cell has not changed yet
  bus.Read(0x00200);
  EXPECT_EQ(0x80, bus.Read(0x00200));
  EXPECT_EQ(0x80, bus.Cell(0x00200));
}

TEST(JedecFlash, BusyCountsComeFromTheSettings) {
  FlashSettings settings;
  settings.programBusyReads = 4;
  settings.eraseBusyReads = 7;
  Bus bus(settings, 0x00);
  bus.ProgramByte(0x00300, 0x00);
  EXPECT_EQ(4, bus.StatusReads(0x00300, 0x00));
  bus.EraseSector(0x00300);
  EXPECT_EQ(7, bus.StatusReads(0x00300, 0xFF));
}

TEST(JedecFlash, EraseStatusShowsDq7ClearUntilTheSectorReadsErased) {
  Bus bus({}, 0x00);
  bus.EraseSector(0x04000);
  EXPECT_EQ(0x00, bus.Read(0x04000) & DQ7);
  EXPECT_EQ(16, 1 + bus.StatusReads(0x04000, 0xFF));
  EXPECT_EQ(0xFF, bus.Read(0x04000));
}

TEST(JedecFlash, CommandsWhileBusyAreIgnored) {
  FlashSettings settings;
  settings.programBusyReads = 2;
  Bus bus(settings);
  bus.ProgramByte(0x00010, 0x11);
  bus.ProgramByte(0x00020, 0x22);
  bus.Read(0x00010);
  bus.Read(0x00010);
  EXPECT_EQ(0x11, bus.Cell(0x00010));
  EXPECT_EQ(0xFF, bus.Cell(0x00020));
}

struct SectorCase {
  uint8_t deviceCode;
  uint32_t address;  // any address inside the sector
  uint32_t start;
  uint32_t size;
};

class JedecFlashSectors : public testing::TestWithParam<SectorCase> {};

TEST_P(JedecFlashSectors, EraseClearsExactlyTheSectorHoldingTheAddress) {
  const SectorCase& sector = GetParam();
  Bus bus = ProgrammedBusErasingAtOnce(sector.deviceCode);
  bus.EraseSector(sector.address);
  for (uint32_t address = 0; address < FLASH_SIZE; ++address) {
    bool inside = address >= sector.start && address < sector.start + sector.size;
    ASSERT_EQ(inside ? 0xFF : 0x00, bus.Cell(address)) << std::hex << address;
  }
}

INSTANTIATE_TEST_SUITE_P(Geometry, JedecFlashSectors,
                         testing::Values(SectorCase{0x6D, 0x01FFF, 0x00000, 0x2000},
                                         SectorCase{0x6D, 0x02000, 0x02000, 0x1000},
                                         SectorCase{0x6D, 0x03ABC, 0x03000, 0x1000},
                                         SectorCase{0x6D, 0x04000, 0x04000, 0x4000},
                                         SectorCase{0x6D, 0x10000, 0x10000, 0x4000},
                                         SectorCase{0x6D, 0x1FFFF, 0x1C000, 0x4000},
                                         SectorCase{0x20, 0x01FFF, 0x00000, 0x4000},
                                         SectorCase{0x20, 0x03000, 0x00000, 0x4000},
                                         SectorCase{0x00, 0x12345, 0x10000, 0x4000},
                                         SectorCase{0xFF, 0x1C000, 0x1C000, 0x4000}),
                         [](const testing::TestParamInfo<SectorCase>& instance) {
                           char name[32];
                           snprintf(name, sizeof name, "Code%02XAddr%05X",
                                    instance.param.deviceCode, instance.param.address);
                           return std::string(name);
                         });

TEST(JedecFlash, ChipEraseClearsEverySector) {
  Bus bus = ProgrammedBusErasingAtOnce();
  bus.EraseChip();
  EXPECT_EQ(0xFF, bus.Cell(0x00000));
  EXPECT_EQ(0xFF, bus.Cell(0x1FFFF));
}

// Each sequence goes wrong at one cycle; the program cycle that follows must
// then be taken as a stray write in read mode, which changes nothing.
TEST(JedecFlash, WrongCycleReturnsToReadMode) {
  struct Cycle {
    uint32_t address;
    uint8_t value;
  };
  const std::vector<std::vector<Cycle>> wrongStarts = {
      {{0x5554, 0xAA}},                                  // first unlock at the wrong address
      {{0x5555, 0xAB}},                                  // first unlock with the wrong data
      {{0x5555, 0xAA}, {0x2AAB, 0x55}},                  // second unlock at the wrong address
      {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5554, 0xA0}},  // command at the wrong address
      {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x77}},  // no such command
      {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x80}, {0x5555, 0xA0}},  // erase set-up cut short
  };
  for (size_t i = 0; i < wrongStarts.size(); ++i) {
    Bus bus;
    for (const Cycle& cycle : wrongStarts[i]) {
      bus.Write(cycle.address, cycle.value);
    }
    bus.Write(0x5555, 0xA0);
    bus.Write(0x00400, 0x00);
    EXPECT_EQ(0xFF, bus.Read(0x00400)) << "sequence " << i;
    EXPECT_EQ(0xFF, bus.Cell(0x00400)) << "sequence " << i;
  }
}

TEST(JedecFlash, WrongCycleAfterEraseSetupErasesNothing) {
  Bus bus = ProgrammedBusErasingAtOnce();
  bus.EraseSetup();
  bus.Write(0x04000, 0x31);
  EXPECT_EQ(0x00, bus.Read(0x04000));
  // Back in read mode, a fresh sequence works.
  bus.EraseSector(0x04000);
  EXPECT_EQ(0xFF, bus.Read(0x04000));
}

TEST(JedecFlash, FailingEraseShowsDq5UntilReset) {
  FlashSettings settings;
  settings.eraseFail = {0x0C123};
  Bus bus(settings, 0x00);
  bus.EraseSector(0x0C000);
  for (int read = 0; read < 50; ++read) {
    uint8_t value = bus.Read(0x0C000);
    ASSERT_EQ(DQ5, value & (DQ7 | DQ5));
  }
  EXPECT_EQ(0x00, bus.Cell(0x0C000));
  bus.Write(0x00000, 0xF0);
  EXPECT_EQ(0x00, bus.Read(0x0C000));
  // Other sectors erase as usual.
  bus.EraseSector(0x08000);
  EXPECT_EQ(16, bus.StatusReads(0x08000, 0xFF));
}

TEST(JedecFlash, FailingProgramShowsDq5AndChangesNothing) {
  FlashSettings settings;
  settings.programFail = {0x10005};
  Bus bus(settings);
  bus.ProgramByte(0x10005, 0x00);
  for (int read = 0; read < 50; ++read) {
    ASSERT_EQ(DQ7 | DQ5, bus.Read(0x10005) & (DQ7 | DQ5));
  }
  EXPECT_EQ(0xFF, bus.Cell(0x10005));
  bus.ProgramByte(0x10006, 0x00);  // ignored: still busy
  EXPECT_EQ(0xFF, bus.Cell(0x10006));
}

TEST(JedecFlash, Dq5GlitchShowsOnceThenTheOperationIsDone) {
  FlashSettings settings;
  settings.programBusyReads = 5;
  settings.dq5Glitch = {0x00042};
  Bus bus(settings);
  bus.ProgramByte(0x00042, 0x00);
  uint8_t first = bus.Read(0x00042);
  EXPECT_EQ(DQ7 | DQ5, first & (DQ7 | DQ5));
  EXPECT_EQ(0x00, bus.Read(0x00042));
  bus.ProgramByte(0x00043, 0x00);  // other addresses keep their own busy count
  EXPECT_EQ(5, bus.StatusReads(0x00043, 0x00));
}

TEST(JedecFlash, NeverReadyStaysBusyWithoutDq5) {
  FlashSettings settings;
  settings.neverReady = true;
  Bus bus(settings);
  bus.ProgramByte(0x00050, 0x00);
  for (int read = 0; read < 1000; ++read) {
    ASSERT_EQ(DQ7, bus.Read(0x00050) & (DQ7 | DQ5));
  }
  EXPECT_EQ(0xFF, bus.Cell(0x00050));
}

TEST(JedecFlash, WriteProtectRunsCommandsButChangesNothing) {
  FlashSettings settings;
  settings.writeProtect = true;
  Bus bus(settings, 0x5A);
  bus.ProgramByte(0x00060, 0x00);
  EXPECT_EQ(DQ7, bus.Read(0x00060) & DQ7);  // busy for its one read, as usual
  EXPECT_EQ(0x5A, bus.Read(0x00060));
  bus.EraseSector(0x00060);
  EXPECT_EQ(16, bus.StatusReads(0x00060, 0x5A));
  EXPECT_EQ(0x5A, bus.Cell(0x00060));
}

// A timed chip is busy until its time has passed, however often it is read,
// and then answers from the array: the status byte shows the operation under
// way (DQ7 inverted data, DQ6 toggling, DQ3 for an erase) on every busy read,
// up to the last nanosecond of its time.
TEST(JedecFlash, TimedOperationsStayBusyForTheirTime) {
  constexpr int64_t ERASE = 1000 * NANOSECONDS_PER_MILLISECOND;
  constexpr int64_t PROGRAM = 7 * NANOSECONDS_PER_MICROSECOND;
  constexpr int BUSY_READS = 1000;
  struct Case {
    const char* what;
    int64_t length;
    uint8_t busyBits;  // what every busy read shows besides DQ6
    uint8_t after;
  };
  const Case cases[] = {
      {"sector erase", ERASE, 0x08, 0xFF},  // DQ7 clear: the complement of the erased 1
      {"byte program", PROGRAM, DQ7, 0x5A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VirtualClock clock;
    clock.Step(5 * NANOSECONDS_PER_SECOND);  // the clock's start is nothing to the chip
    FlashSettings settings;
    settings.timed = true;
    settings.eraseNanoseconds = ERASE;
    settings.programNanoseconds = PROGRAM;
    settings.eraseBusyReads = 1;  // the counts mean nothing on a timed chip
    settings.programBusyReads = 1;
    settings.clock = &clock;
    Bus bus(settings, 0x00);
    bus.Cell(0x4000) = 0xFF;  // the program's target starts erased
    const int64_t started = clock.Now();
    if (c.length == ERASE) {
      bus.EraseSector(0x4000);
    } else {
      bus.ProgramByte(0x4000, 0x5A);
    }
    uint8_t previous = bus.Read(0x4000);
    for (int read = 0; read < BUSY_READS; ++read) {
      EXPECT_EQ(c.busyBits, previous & ~DQ6);
      clock.Step((c.length - 1) / BUSY_READS);
      uint8_t value = bus.Read(0x4000);
      ASSERT_NE(previous & DQ6, value & DQ6) << "DQ6 toggles on every busy read";
      previous = value;
    }
    clock.Step(started + c.length - 1 - clock.Now());
    EXPECT_EQ(c.busyBits, bus.Read(0x4000) & ~DQ6) << "busy up to its last nanosecond";
    clock.Step(1);
    EXPECT_EQ(c.after, bus.Read(0x4000));
    EXPECT_EQ(c.after, bus.Cell(0x4000));
  }
}

// Without a machine's clock a timed chip keeps wall time, as an emulator that
// embeds the model has it: an erase of an hour is busy at once, a program of
// a microsecond is done a millisecond later.
TEST(JedecFlash, TimedChipWithoutAClockKeepsWallTime) {
  FlashSettings settings;
  settings.timed = true;
  settings.eraseNanoseconds = 3600 * NANOSECONDS_PER_SECOND;
  settings.programNanoseconds = NANOSECONDS_PER_MICROSECOND;
  Bus bus(settings, 0x00);
  bus.Cell(0x4000) = 0xFF;
  bus.ProgramByte(0x4000, 0x5A);
  SleepUntilMonotonic(MonotonicNanoseconds() + NANOSECONDS_PER_MILLISECOND);
  EXPECT_EQ(0x5A, bus.Read(0x4000));
  bus.EraseSector(0x8000);
  EXPECT_EQ(0x08, bus.Read(0x8000) & ~DQ6) << "erasing";
}

// A chip erase takes the time of every sector the device holds: ten on the
// boot-sector device, eight on the uniform one.
TEST(JedecFlash, TimedChipEraseTakesEverySectorsTime) {
  constexpr int64_t ERASE = 1000 * NANOSECONDS_PER_MILLISECOND;
  for (auto [code, sectors] : {std::pair<uint8_t, int64_t>{0x6D, 10}, {0x20, 8}}) {
    SCOPED_TRACE(code);
    VirtualClock clock;
    FlashSettings settings;
    settings.deviceCode = code;
    settings.timed = true;
    settings.eraseNanoseconds = ERASE;
    settings.clock = &clock;
    Bus bus(settings, 0x00);
    bus.EraseChip();
    clock.Step(sectors * ERASE - 1);
    EXPECT_NE(0xFF, bus.Read(0x1FFFF)) << "still erasing";
    clock.Step(1);
    EXPECT_EQ(0xFF, bus.Read(0x1FFFF));
  }
}

}  // namespace
