// The dispatcher's flash cases on the simulated machine, entered as the run
// loop enters them: the adapter's address in AdapterAddress, the definition
// file open for the operations that read it.
#include "control/flash_operations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/dos_file.h"
#include "control/dispatcher.h"
#include "program_state.h"
#include "run_flags.h"
#include "support/flash_helpers.h"
#include "support/nvram_helpers.h"

namespace {

using txptest::FlashAdapter;
using txptest::FlashImage;
using txptest::FlashMachine;
using txptest::OutputCapture;
using txptest::TempDir;

// Shared by Bios and Patched, so that the expected update lands on the block that was planted. The
// offset is odd, so a search in even steps from 0 would miss it.
constexpr uint32_t BLOCK_OFFSET = 0x0C001;

// Gives equal bytes on each call, which lets the tests compare the flash or a dump with a fresh
// Bios() instead of keeping a copy.
FlashImage Bios() {
  FlashImage image = txptest::VersionedImage(21, 0x0400, "1.00");
  txptest::PutDefaultsBlock(&image, BLOCK_OFFSET, 1);
  return image;
}

// The image a successful update should leave in the flash. The argument is taken by value, so the
// caller's image stays as it was.
FlashImage Patched(FlashImage image) {
  return txptest::WithSmallLayoutBlock(std::move(image), BLOCK_OFFSET);
}

// Two generation-1 adapters with a BIOS and a valid NOVRAM each, the sample
// layout files, and a ROM image equal to what the flash holds.
class FlashOperations : public testing::Test {
 protected:
  // Writes to the current directory, which dir_ has already made a temporary one. Tests that loop
  // over cases create another TempDir and call this again to fill it.
  void SetUp() override {
    txptest::WriteSmallLayoutFiles();
    txptest::WriteBytes("nx45rom.bin", Bios());
  }

  // The faults apply to the first adapter only. The two saved registers differ, so the value
  // written back at the end of a trace tells whose register was restored.
  void Open(const std::string& faults = "{}") {
    FlashAdapter first{1, 0x6D, Bios(), faults, txptest::ValidNvram(45001)};
    first.savedRegister = 0x1111;
    FlashAdapter second{1, 0x20, Bios(), "{}", txptest::ValidNvram(45002)};
    second.savedRegister = 0x2222;
    machine_.reset();  // a machine closing after the new one opened would close the platform
    machine_ = std::make_unique<FlashMachine>(std::vector<FlashAdapter>{first, second});
    ASSERT_TRUE(machine_->opened());
  }

  // The run loop's part: the adapter's address, and the definition file.
  std::string Dispatch(char operationCode, int adapter = 0) {
    AdapterAddress = txptest::AdapterIoBase(adapter);
    // Opened before the capture starts and closed after the text is taken, so the returned text is
    // that of the dispatched operation alone.
    DefinitionFile = OpenDosFile("nvramfc.def", "r");
    OutputCapture capture;
    DispatchOperation(operationCode);
    std::string out = capture.Take();
    fclose(DefinitionFile);
    DefinitionFile = nullptr;
    return out;
  }

  // Closes the machine before reading the record, so call it last, after the dispatches and the
  // checks on the flash.
  std::vector<std::string> Trace() {
    machine_->Close();
    return machine_->recorder().Lines();
  }

  // Declared before machine_ because members are destroyed in reverse order: the machine closes
  // while its directory still exists.
  TempDir dir_;
  std::unique_ptr<FlashMachine> machine_;
};

TEST_F(FlashOperations, EveryCaseEndsWithTheRegisterRestore) {
  for (char code : {'a', 'f', 'c', 'w', 'u', 'v'}) {
    TempDir dir;
    SetUp();
    Open();
    Dispatch(code);
    EXPECT_EQ(STATUS_OK, status) << code;
    machine_->Close();
    const std::vector<txptest::PlatformCall>& calls = machine_->recorder().calls();
    ASSERT_LE(6u, calls.size());
    std::vector<std::string> last;
    for (auto call = calls.end() - 6; call != calls.end(); ++call) {
      last.push_back(machine_->recorder().Line(*call));
    }
    EXPECT_EQ((std::vector<std::string>{"W 030E 0000", "W 0306 0000", "W 030C 0000", "W 03C0 7000",
                                        "W 03C0 6000", "W 0308 1111"}),
              last)
        << code;
  }
}

// Calls the flash part directly to see its return value. 'A' is refused although 'a' is handled,
// so letter case counts, and the empty trace shows that no port was touched.
TEST_F(FlashOperations, OtherLettersAreLeftToTheDispatcher) {
  Open();
  for (char code : {'l', 'd', 's', 'x', 'A'}) {
    EXPECT_FALSE(DispatchFlashOperation(code)) << code;
  }
  EXPECT_TRUE(Trace().empty());
}

TEST_F(FlashOperations, VerifyCaseOnlyCompares) {
  Open();
  EXPECT_EQ(
      "Verifying flash at I/O Address 0300\n"
      "Flash at I/O Address 0300 Verified Successfully\n",
      Dispatch('c'));
  // The test does not set this flag: the 'c' case puts it into the word itself and leaves it
  // there.
  EXPECT_NE(0, RunFlags & FLAG_VERIFY_ONLY);
}

TEST_F(FlashOperations, SaveFlagLeftByTheCommandLineMakesWriteFlashADump) {
  // /W 300 /F: the word holds FLAG_SAVE_FLASH and the letter is 'f'.
  Open();
  RunFlags = FLAG_SAVE_FLASH;
  // With the ROM image gone, a real flash write could not find its input. Success therefore shows
  // that the dump ran instead.
  std::filesystem::remove("nx45rom.bin");
  EXPECT_EQ("", Dispatch('f'));
  EXPECT_EQ(STATUS_OK, status);
  EXPECT_EQ(Bios(), txptest::ReadBytes("nx4xrom.sav"));
  EXPECT_EQ(Bios(), machine_->Flash());
}

TEST_F(FlashOperations, VersionCaseShowsTheFlashVersionOnly) {
  Open();
  // The file's version differs from the chip's, so the 1.00 in the output can only have come from
  // the flash.
  FlashImage other = Bios();
  txptest::PutVersionMarker(&other, 0x0400, "9.99");
  txptest::WriteBytes("nx45rom.bin", other);
  EXPECT_EQ("\r\nCurrent version of flash BIOS at I/O Address 0300 is 1.00\r\n\n", Dispatch('v'));
  EXPECT_EQ(STATUS_OK, status);
}

// A flash without a version marker is not an error: the output is empty and the status stays
// STATUS_OK.
TEST_F(FlashOperations, VersionCaseWithoutAMarkerPrintsNothing) {
  FlashImage unmarked = txptest::PatternImage(22);
  txptest::FlashAdapter adapter{1, 0x20, unmarked};
  machine_.reset();
  machine_ = std::make_unique<FlashMachine>(std::vector<FlashAdapter>{adapter});
  ASSERT_TRUE(machine_->opened());
  EXPECT_EQ("", Dispatch('v'));
  EXPECT_EQ(STATUS_OK, status);
}

TEST_F(FlashOperations, UpdateRemovesItsWorkFileUnlessTheFlashWasLeftHalfWritten) {
  struct Case {
    const char* name;
    const char* faults;
    bool valueFile;
    bool block;
    uint16_t status;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"success", "{}", true, true, STATUS_OK, false},
      {"no defaults block", "{}", true, false, STATUS_FAILED, false},
      {"NOVRAM programming fails", "{}", false, true, STATUS_FAILED, false},
      {"flash programming fails", R"({"flash_program_fail": ["0x0C100"]})", true, true,
       STATUS_FAILED, true},
  };
  for (const Case& test : cases) {
    TempDir dir;
    SetUp();
    if (!test.valueFile) {
      std::filesystem::remove("nvramfc.dat");
    }
    Open(test.faults);
    if (!test.block) {
      txptest::FlashAdapter plain{1, 0x20, txptest::PatternImage(23)};
      machine_.reset();
      machine_ = std::make_unique<FlashMachine>(std::vector<FlashAdapter>{plain});
    }
    RunFlags = FLAG_UPDATE_DEFAULTS;
    std::string out = Dispatch('u');
    EXPECT_EQ(test.status, status) << test.name;
    EXPECT_EQ(test.kept, std::filesystem::exists("flash.tmp")) << test.name;
    EXPECT_EQ(test.kept, out.ends_with("\nThe updated BIOS image is kept in flash.tmp\n"))
        << test.name;
    if (test.kept) {
      EXPECT_EQ(Patched(Bios()), txptest::KeptImageBytes("flash.tmp")) << test.name;
    }
    machine_.reset();
  }
}

TEST_F(FlashOperations, UpdateFlagLeftByTheCommandLineRunsTheUpdateUnderOtherLetters) {
  // /U 300 /F runs it under 'f'; /U 300 /L /F under 'a', after the NOVRAM.
  for (char code : {'f', 'a'}) {
    TempDir dir;
    SetUp();
    Open();
    RunFlags = FLAG_UPDATE_DEFAULTS;
    if ('a' == code) {
      // The replaced word has no FLAG_KEEP_SERIAL: the first assembly asks.
      RunFlags |= FLAG_WRITE_NVRAM | FLAG_WRITE_FLASH;
      txptest::SetConsoleInput("1234567A12345\n");
    }
    std::string out = Dispatch(code);
    EXPECT_EQ(STATUS_OK, status) << code;
    EXPECT_TRUE(out.find("\nUpdating flash at I/O Address 0300\n") != std::string::npos) << code;
    // The ROM file equals the unpatched Bios(), so a plain flash write would leave that. The
    // patched image proves that the update ran, even under 'a' with FLAG_WRITE_FLASH set.
    EXPECT_EQ(Patched(Bios()), machine_->Flash()) << code;
    EXPECT_FALSE(std::filesystem::exists("flash.tmp")) << code;
    machine_.reset();
  }
}

TEST_F(FlashOperations, FailedNovramInWriteBothKeepsThisAdaptersSavedRegister) {
  // Makes the NOVRAM half of 'a' fail, which must also keep the flash half from starting.
  std::filesystem::remove("nvramfc.dat");
  Open();
  SavedRegValue = 0x1111;  // what the first adapter of a run left
  Dispatch('a', 1);
  EXPECT_EQ(STATUS_FAILED, status);
  EXPECT_EQ(Bios(), machine_->Flash(1));
  std::vector<std::string> trace = Trace();
  // 0x0408 is the second adapter's base 0x400 plus 8. Had the failure come before its register was
  // read, the stale 0x1111 would be written here.
  EXPECT_EQ("W 0408 2222", trace.back());
  for (const std::string& line : trace) {
    ASSERT_FALSE(line.starts_with("W 0402")) << "the flash was written";
  }
}

}  // namespace
