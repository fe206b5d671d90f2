// An adapter that stops answering in the middle of an operation (the
// simulator's vanish_after: its window then reads all ones and takes no
// writes): the pass ends at the first read that shows it, nothing more is
// sent to the adapter, and the operation fails.
#include "adapter/registers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/dos_file.h"
#include "common/run_context.h"
#include "control/dispatcher.h"
#include "program_state.h"
#include "support/flash_helpers.h"
#include "support/nvram_helpers.h"

namespace {

using txptest::FlashAdapter;
using txptest::FlashImage;
using txptest::FlashMachine;
using txptest::PlatformCall;
using txptest::TempDir;

constexpr uint16_t IO_BASE = 0x300;

FlashImage ChipBios() { return txptest::VersionedImage(31, 0x0400, "1.00"); }

FlashImage RomImage() { return txptest::VersionedImage(32, 0x0400, "1.05"); }

std::vector<PlatformCall> PortAccesses(const std::vector<PlatformCall>& calls) {
  std::vector<PlatformCall> accesses;
  for (const PlatformCall& call : calls) {
    if ('R' == call.kind || 'W' == call.kind) {
      accesses.push_back(call);
    }
  }
  return accesses;
}

// The first erase confirm cycle: 0x30 written to the data port.
size_t FirstEraseConfirm(const std::vector<PlatformCall>& accesses) {
  for (size_t i = 0; i < accesses.size(); ++i) {
    if ('W' == accesses[i].kind && IO_BASE + REG_FLASH_DATA == accesses[i].port &&
        0x30 == accesses[i].value) {
      return i;
    }
  }
  return accesses.size();
}

enum class Flash {
  UNTOUCHED,        // as before
  IMAGE,            // the ROM image, programmed before the card went
  FIRST_SECTOR_CUT  // the 8 KB boot sector part programmed, part erased; the rest as before
};

bool HoldsWhatIsExpected(Flash expected, const FlashImage& before, const FlashImage& flash) {
  switch (expected) {
    case Flash::UNTOUCHED:
      return before == flash;
    case Flash::IMAGE:
      return RomImage() == flash;
    case Flash::FIRST_SECTOR_CUT: {
      FlashImage rom = RomImage();
      for (uint32_t address = 0; address < 0x2000; ++address) {
        if (rom[address] != flash[address] && 0xFF != flash[address]) {
          return false;
        }
      }
      return std::equal(before.begin() + 0x2000, before.end(), flash.begin() + 0x2000);
    }
  }
  return false;
}

// Past the keep-serial read of 128 words of 16 DO reads each, and a quarter
// into the write's ready polls.
uint64_t InTheNovramWrite(const std::vector<PlatformCall>& clean) {
  const size_t wantedRead = 128 * 16 + 300;
  size_t reads = 0;
  for (size_t i = 0; i < clean.size(); ++i) {
    if ('R' == clean[i].kind && IO_BASE + REG_NVRAM == clean[i].port && ++reads == wantedRead) {
      return i - 2;
    }
  }
  return clean.size();
}

struct GoneCase {
  const char* name;
  char operation;
  bool skipUnchanged;
  FlashImage chip;
  // Where the card goes, in port accesses, from those of the same operation
  // on a card that stays.
  std::function<uint64_t(const std::vector<PlatformCall>&)> vanishAt;
  size_t mostAccessesAfter;  // the writes that may come before the next read, and that read
  Flash flash;               // what the chip holds afterwards
};

void PrintTo(const GoneCase& test, std::ostream* out) { *out << test.name; }

class AdapterGoneTest : public testing::TestWithParam<GoneCase> {
 protected:
  void SetUp() override {
    txptest::WriteSmallLayoutFiles();
    txptest::WriteBytes("nx45rom.bin", RomImage());
  }

  struct Outcome {
    std::vector<PlatformCall> accesses;
    uint16_t status;
    bool gone;
    std::string out;
  };

  // The operation as the run loop enters it: its port accesses, its status,
  // and whether it found the adapter gone.
  Outcome Run(const std::string& faults) {
    const GoneCase& test = GetParam();
    FlashMachine machine({FlashAdapter{1, 0x6D, test.chip, faults, txptest::ValidNvram(45001)}});
    EXPECT_TRUE(machine.opened());
    CurrentRun->flashSkipUnchanged = test.skipUnchanged;
    AdapterAddress = IO_BASE;
    DefinitionFile = OpenDosFile("nvramfc.def", "r");
    txptest::OutputCapture capture;
    DispatchOperation(test.operation);
    std::string out = capture.Take();
    CloseDosFile(&DefinitionFile);
    Outcome outcome{{}, status, CurrentRun->adapter.gone, out};
    machine.Close();
    flash_ = machine.Flash();
    outcome.accesses = PortAccesses(machine.recorder().calls());
    return outcome;
  }

  FlashImage flash_;
  TempDir dir_;
};

TEST_P(AdapterGoneTest, PassStopsAtTheFirstAllOnesReadAndNothingMoreIsSent) {
  const GoneCase& test = GetParam();
  Outcome clean = Run("{}");
  ASSERT_EQ(STATUS_OK, clean.status);
  uint64_t vanishAt = test.vanishAt(clean.accesses);
  ASSERT_LT(vanishAt, clean.accesses.size());

  Outcome gone = Run(R"({"vanish_after": )" + std::to_string(vanishAt) + "}");
  EXPECT_EQ(STATUS_FAILED, gone.status);
  EXPECT_TRUE(gone.gone);
  const std::vector<PlatformCall>& accesses = gone.accesses;
  ASSERT_GT(accesses.size(), vanishAt);
  size_t after = accesses.size() - vanishAt;
  EXPECT_LE(after, test.mostAccessesAfter);
  const PlatformCall& last = accesses.back();
  EXPECT_EQ('R', last.kind);
  EXPECT_TRUE(IO_BASE + REG_FLASH_DATA == last.port || IO_BASE + REG_NVRAM == last.port);
  EXPECT_EQ(NO_ADAPTER_WORD, last.value);
  EXPECT_TRUE(HoldsWhatIsExpected(test.flash, test.chip, flash_));
  // The failure is told on standard error; a flash pass adds no error of its
  // own, the NOVRAM write its usual one.
  if ('l' == test.operation) {
    EXPECT_TRUE(gone.out.ends_with("\r\nError Loading NOVRAM at Address 0300!!\r\n")) << gone.out;
  } else {
    EXPECT_TRUE(clean.out.starts_with(gone.out)) << gone.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Passes, AdapterGoneTest,
    testing::Values(
        // Four poll reads into the first erase: it never ends on the chip.
        GoneCase{"ErasePoll", 'f', false, ChipBios(),
                 [](const std::vector<PlatformCall>& clean) {
                   return FirstEraseConfirm(clean) + 1 + 4 * 3;
                 },
                 3, Flash::UNTOUCHED},
        // A byte program's command cycles are twelve writes before its poll.
        GoneCase{
            "ProgramPass", 'f', false, ChipBios(),
            [](const std::vector<PlatformCall>& clean) { return FirstEraseConfirm(clean) + 40001; },
            15, Flash::FIRST_SECTOR_CUT},
        GoneCase{"Verify", 'f', false, ChipBios(),
                 [](const std::vector<PlatformCall>& clean) { return clean.size() - 5000; }, 3,
                 Flash::IMAGE},
        // The chip holds the image already: the pass only compares.
        GoneCase{"Compare", 'f', true, RomImage(),
                 [](const std::vector<PlatformCall>& clean) { return clean.size() / 3; }, 3,
                 Flash::IMAGE},
        GoneCase{"VersionScan", 'v', false, ChipBios(),
                 [](const std::vector<PlatformCall>&) { return 500; }, 3, Flash::UNTOUCHED},
        GoneCase{"FlashCopy", 'w', false, ChipBios(),
                 [](const std::vector<PlatformCall>& clean) { return clean.size() / 2; }, 3,
                 Flash::UNTOUCHED},
        // In the middle of the NOVRAM write, after the keep-serial read; an
        // EEPROM WRITE command is 81 line writes before its ready poll.
        GoneCase{"NovramWrite", 'l', false, ChipBios(), InTheNovramWrite, 90, Flash::UNTOUCHED}),
    [](const testing::TestParamInfo<GoneCase>& instance) {
      return std::string(instance.param.name);
    });

}  // namespace
