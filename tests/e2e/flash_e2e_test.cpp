// The flash operations through the built programs, on the default simulated
// machine with the sample layout files and BIOS images made by txpsim mkrom.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sim/factory_contents.h"
#include "support/console_texts.h"
#include "support/e2e_runner.h"
#include "support/test_support.h"

namespace {

using txptest::BANNER;
using txptest::KEPT_IMAGE_AT_0300;
using txptest::KEPT_IMAGE_AT_0400;
using txptest::MENU;

using Bytes = std::vector<uint8_t>;
using txptest::ReadBytes;
using txptest::RunResult;
using txptest::RunTxpflash;

// Expected output between BANNER and MENU when no address is given. It ends without a line end
// because the answer comes from standard input and is not echoed, so the next output follows the
// colon directly.
const std::string LISTING =
    "Adapter found at I/O address: 0300\nNXA4600 Adapter found at I/O address: 0400\n"
    "\nEnter adapter I/O address: ";

// Takes the address in the four-digit form the program prints, "0300", even where the command line
// says 300. The spelling and the mixed line ends are compared byte for byte, so tidying them here
// makes the tests fail.
std::string NvramLines(const std::string& address) {
  return "\r\nPrograming NOVRAM at Address " + address + "\n\r\r\nNOVRAM at Address " + address +
         " Loaded Successfully\n\r";
}

// Output of one adapter's successful flash run. The verb tells the two ways apart: "Programming"
// when /F writes an image file, "Updating" when /U writes back the chip's own BIOS. The current
// version comes from the chip and the next one from the image to be written.
std::string FlashLines(const std::string& address, const std::string& current,
                       const std::string& next, const std::string& verb) {
  return "\r\nCurrent version of flash BIOS at I/O Address " + address + " is " + current +
         "\r\n\nNew version of flash BIOS at address " + address + " will be " + next + "\r\n\n\n" +
         verb + " flash at I/O Address " + address + "\nVerifying flash at I/O Address " + address +
         "\nFlash at I/O Address " + address + " Verified Successfully\n";
}

// The sample files and the two BIOS images in the current directory; the
// machine directory is made as the default machine by the first run.
class FlashE2e : public testing::Test {
 protected:
  // A fatal failure in SetUp keeps gtest from running the test body, so no test starts with half
  // of its files. Comparing with the empty string puts the error text into the failure message.
  // The machine does not exist yet afterwards: a test that wants Flash() or Nvram() must run a
  // program first or build the machine itself.
  void SetUp() override {
    ASSERT_EQ("", txptest::PrepareSampleRun(txptest::DefaultMachine::MADE_BY_FIRST_RUN));
  }
  // The argument is the position in the machine, not the address: on the default machine 0 is the
  // adapter at 0300 and 1 the one at 0400. The file is read again at each call, so a value stored
  // before a run serves as a snapshot to compare with afterwards.
  static Bytes Flash(int adapter) {
    return ReadBytes("txpsim/adapter" + std::to_string(adapter) + ".flash");
  }
  static Bytes Nvram(int adapter) {
    return ReadBytes("txpsim/adapter" + std::to_string(adapter) + ".nvram");
  }

  // The factory BIOS with its defaults block replaced by the adapter's NOVRAM
  // as a BIOS carries it; the block lies where the factory image has "TXP ".
  static Bytes UpdatedBios(int generation, const Bytes& nvram) {
    // 1.00 and 2.00 are the versions the default machine's two chips start with, so this fits
    // chips that have not been programmed from the newer image files.
    return Patched(txpsim::BuildBiosImage(generation, generation == 1 ? "1.00" : "2.00"), nvram);
  }
  // The image is taken by value, so the caller's copy stays as it was; the test with two stations
  // patches the same originals again on each attempt.
  static Bytes Patched(Bytes bios, const Bytes& nvram) {
    const std::string signature = "TXP ";
    // The block is found by its signature rather than at a fixed offset, so one function serves
    // the images of both generations.
    auto block = std::search(bios.begin(), bios.end(), signature.begin(), signature.end());
    EXPECT_NE(bios.end(), block);
    std::copy(nvram.begin(), nvram.end(), block);
    // Offsets from the start of the block, not of the image. 0x18 and 0x19 hold the low and high
    // byte of the serial number and 0x13 the second-chip mark; zeroed, these values of a single
    // card are not expected in the BIOS.
    for (long field : {0x13, 0x17, 0x18, 0x19, 0xFF}) {
      block[field] = 0;
    }
    return bios;
  }

  // gtest builds a new fixture object, and with it a new directory, for each test. The tests count
  // on this: many of them leave changed chips or a flash.tmp behind.
  txptest::TempDir dir_;
};

// Without an address both options apply to both adapters. The expected text also fixes the order:
// NOVRAM and flash of 0300 are finished before 0400 is begun, rather than both NOVRAMs first.
TEST_F(FlashE2e, WriteNovramAndFlashOfEveryAdapter) {
  auto run = RunTxpflash({"/L", "/F"});
  EXPECT_EQ(BANNER + NvramLines("0300") + FlashLines("0300", "1.00", "1.05", "Programming") +
                NvramLines("0400") + FlashLines("0400", "2.00", "2.05", "Programming"),
            run.out);
  EXPECT_EQ(0, run.exitStatus);
  // The chip must equal the file byte for byte: /F does not patch the defaults block, even when /L
  // has just written the NOVRAM in the same run.
  EXPECT_EQ(ReadBytes("nx45rom.bin"), Flash(0));
  EXPECT_EQ(ReadBytes("nx46rom.bin"), Flash(1));
  // A second program reads the versions back, so the check does not rest on what txpflash says
  // about its own work.
  std::string show = txptest::RunTxpsim({"show"}).out;
  EXPECT_NE(std::string::npos, show.find("flash  adapter0.flash: version 1.05\n")) << show;
  EXPECT_NE(std::string::npos, show.find("flash  adapter1.flash: version 2.05\n")) << show;
}

// With no output to compare, the exit status and the chip are the evidence. The second adapter is
// the one checked because it comes last, so its new contents show that the run got through to the
// end.
TEST_F(FlashE2e, QuietWriteFlashPrintsNothing) {
  auto run = RunTxpflash({"/F", "/Q"});
  EXPECT_EQ("", run.out);
  EXPECT_EQ(0, run.exitStatus);
  EXPECT_EQ(ReadBytes("nx46rom.bin"), Flash(1));
}

// Changes one value in the value file and follows it through /U: from the file into the NOVRAM,
// and from there into the defaults block of the BIOS on the chip.
TEST_F(FlashE2e, UpdatePutsTheNewDefaultsIntoTheBios) {
  std::string values = txptest::ReadFile("nvramfc.dat");
  size_t line = values.find("Boot Delay");
  ASSERT_NE(std::string::npos, line);
  size_t digit = values.find_first_of("0123456789", line);
  // Swaps one digit for a different one of the same length: 3 becomes 9, and 9 becomes 8. The
  // value is sure to change while the rest of the file keeps its layout.
  values[digit] = values[digit] == '9' ? '8' : '9';
  txptest::WriteFile("nvramfc.dat", values);
  auto run = RunTxpflash({"/U", "300"});
  // Both versions are 1.00, since an update programs the chip's own BIOS with new defaults. Had
  // the run taken nx45rom.bin, the new version would read 1.05.
  EXPECT_EQ(BANNER + NvramLines("0300") + FlashLines("0300", "1.00", "1.00", "Updating"), run.out);
  EXPECT_EQ(0, run.exitStatus);
  // The expected image is built from the NOVRAM as the run left it, which ties the two together:
  // the block in the BIOS must agree with what was written to the adapter.
  Bytes updated = UpdatedBios(1, Nvram(0));
  EXPECT_EQ(updated, Flash(0));
  // Without this check the comparison above would also pass if the update had left the factory
  // image unchanged.
  EXPECT_NE(txpsim::BuildBiosImage(1, "1.00"), updated) << "the new value reached the BIOS";
  EXPECT_FALSE(std::filesystem::exists("flash.tmp"));
  // The address on the command line limits the update to one adapter, so the other chip still
  // holds its factory image.
  EXPECT_EQ(txpsim::BuildBiosImage(2, "2.00"), Flash(1));
}

TEST_F(FlashE2e, UpdateLeftOnTheCommandLineRunsWithWriteBoth) {
  // /U 300 /L 300 /F 300: the NOVRAM is written (the serial asked for, since
  // /U dropped the keep-serial flag), then the update runs in place of /F.
  auto run = RunTxpflash({"/U", "300", "/L", "300", "/F", "300"}, "1234567A12345\n");
  EXPECT_EQ(0, run.exitStatus) << run.out;
  // The verb shows which operation ran: a plain /F would print "Programming" and leave version
  // 1.05 on the chip.
  EXPECT_NE(std::string::npos, run.out.find("\nUpdating flash at I/O Address 0300\n"));
  EXPECT_EQ(UpdatedBios(1, Nvram(0)), Flash(0));
  // The letter A adds nothing, so 1234567A12345 is stored as 12345, or 0x3039, low byte first:
  // 0x39 at 0x18 and 0x30 at 0x19.
  EXPECT_EQ(12345, Nvram(0)[0x18] | (Nvram(0)[0x19] << 8));
  EXPECT_FALSE(std::filesystem::exists("flash.tmp"));
}

// The save flag turns the direction of /F round: the chip is copied to nx46rom.sav, and none of
// the programming lines appear after the banner.
TEST_F(FlashE2e, SaveFlagLeftByWMakesFCopyTheFlash) {
  auto run = RunTxpflash({"/W", "400", "/F"});
  EXPECT_EQ(BANNER, run.out);
  EXPECT_EQ(0, run.exitStatus);
  EXPECT_EQ(txpsim::BuildBiosImage(2, "2.00"), ReadBytes("nx46rom.sav"));
  // Had /F programmed the chip, it would now hold version 2.05 from nx46rom.bin.
  EXPECT_EQ(txpsim::BuildBiosImage(2, "2.00"), Flash(1));
}

// Two separate runs, each answering the address prompt and then the menu. One letter is given in
// lower case and the other in upper case, and both must be accepted.
TEST_F(FlashE2e, MenuShowsTheVersionAndVerifies) {
  auto version = RunTxpflash({}, "300\nv\n");
  EXPECT_EQ(BANNER + LISTING + MENU +
                "\r\nCurrent version of flash BIOS at I/O Address 0300 is 1.00\r\n\n",
            version.out);
  EXPECT_EQ(0, version.exitStatus);
  // The images differ in the last version character and in the first half's checksum.
  auto verify = RunTxpflash({}, "400\nC\n");
  // The chip still holds the factory image, as nothing has programmed it, so the bytes expected at
  // ffff can be taken from the two images instead of being written out by hand.
  Bytes flash = txpsim::BuildBiosImage(2, "2.00");
  Bytes file = ReadBytes("nx46rom.bin");
  char checksumLine[100];
  snprintf(checksumLine, sizeof checksumLine,
           "Data Miscompare at Address: ffff    Actual: %02x    Expected: %02x\n", flash[0xFFFF],
           file[0xFFFF]);
  // "Actual" is the byte on the chip and "Expected" the one in the file: 30 and 35 are the
  // character codes of the last digits of 2.00 and 2.05. Both differences are listed, so the
  // comparison must go on after the first one.
  EXPECT_EQ(BANNER + LISTING + MENU + "Verifying flash at I/O Address 0400\n" +
                "Data Miscompare at Address: 10d    Actual: 30    Expected: 35\n" + checksumLine +
                "Error Verifying Flash at I/O Address 0400\n",
            verify.out);
  EXPECT_EQ(1, verify.exitStatus);
}

// The image for the second adapter is still in place, so that adapter could have been programmed.
// Its unchanged chip shows that the run ended at the first failure instead of going on.
TEST_F(FlashE2e, MissingRomImageStopsTheRunAtTheFirstAdapter) {
  std::filesystem::remove("nx45rom.bin");
  auto run = RunTxpflash({"/F"});
  EXPECT_EQ(BANNER + "\nError trying to open nx45rom.bin\n", run.out);
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_EQ(txpsim::BuildBiosImage(2, "2.00"), Flash(1));
}

TEST_F(FlashE2e, RomImageThatIsADirectoryIsRefusedAndTheFlashKept) {
  std::filesystem::remove("nx45rom.bin");
  std::filesystem::create_directory("nx45rom.bin");
  auto run = RunTxpflash({"/F", "300"});
  EXPECT_EQ(BANNER, run.out);
  EXPECT_EQ("txpflash: not using nx45rom.bin: it is a directory\n", run.err);
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_EQ(txpsim::BuildBiosImage(1, "1.00"), Flash(0));
}

TEST_F(FlashE2e, FailedUpdateKeepsThePatchedImageUntilItIsProgrammed) {
  std::filesystem::create_directory("txpsim");
  const std::string machine =
      R"({"format": 1, "devices": [{"name": "adapter0", "generation": 1, "bar0": "0x0301",
                     "flash_device_code": "0x6D", "faults": {FAULTS}}]})";
  auto withFaults = [&](const std::string& faults) {
    std::string json = machine;
    json.replace(json.find("FAULTS"), 6, faults);
    txptest::WriteFile("txpsim/machine.json", json);
  };
  withFaults(R"("flash_program_fail": ["0x4000"])");
  txptest::WriteBytes("txpsim/adapter0.flash", txpsim::BuildBiosImage(1, "1.00"));
  auto nvram = txpsim::FactoryNvramImage(1, 45001);
  txptest::WriteBytes("txpsim/adapter0.nvram", Bytes(nvram.begin(), nvram.end()));
  auto run = RunTxpflash({"/U", "300"});
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_TRUE(
      run.out.ends_with("\nUpdating flash at I/O Address 0300\n"
                        "\nError Programming Flash at I/O Address 0300\n"
                        "\nThe updated BIOS image is kept in flash.tmp\n"))
      << run.out;
  const Bytes patched = UpdatedBios(1, Nvram(0));
  EXPECT_EQ(patched, txptest::KeptImageBytes("flash.tmp"));

  // Running the update again, as anyone would, must not copy the half-erased
  // flash over the only whole image; the message says what to do instead.
  withFaults("");
  const Bytes damaged = Flash(0);
  const Bytes nvramBefore = Nvram(0);
  auto again = RunTxpflash({"/U", "300"});
  EXPECT_EQ(BANNER + KEPT_IMAGE_AT_0300, again.out);
  EXPECT_EQ(1, again.exitStatus);
  EXPECT_EQ(patched, txptest::KeptImageBytes("flash.tmp"));
  EXPECT_EQ(damaged, Flash(0));
  EXPECT_EQ(nvramBefore, Nvram(0));

  auto recovery = RunTxpflash({"/O", "flash.tmp", "/F", "0300"});
  EXPECT_EQ(0, recovery.exitStatus);
  EXPECT_TRUE(recovery.out.ends_with("Flash at I/O Address 0300 Verified Successfully\n"));
  EXPECT_EQ(patched, Flash(0));
  EXPECT_EQ(patched, txptest::KeptImageBytes("flash.tmp")) << "a /F never deletes its image";
}

std::string Unrecorded(const std::string& address) {
  return "\nThe update at I/O Address " + address +
         " is not started: flash.tmp cannot be trusted as the image of an earlier update, as it "
         "does not record which adapter it was read from\n"
         "Do not program it; delete it once you know where it comes from\n";
}

// A whole image that does not say which adapter it was read from cannot be
// matched to a board: whatever letter the update runs under, it stops every
// update before the NOVRAM, the flash or the file is touched.
TEST_F(FlashE2e, UnrecordedWholeWorkFileRefusesEveryUpdate) {
  struct Case {
    std::vector<std::string> args;
    std::string stdinText;
    std::string out;
  };
  const Case cases[] = {
      {{"/U", "300"}, "", BANNER + Unrecorded("0300")},
      {{"/U", "400"}, "", BANNER + Unrecorded("0400")},
      {{"/U"}, "", BANNER + Unrecorded("0300")},
      {{"/U", "300", "/L", "300", "/F", "300"}, "1234567A12345\n", BANNER + Unrecorded("0300")},
  };
  ASSERT_EQ(0, txptest::RunTxpsim({"init"}).exitStatus);
  const Bytes flash0 = Flash(0), flash1 = Flash(1), nvram0 = Nvram(0), nvram1 = Nvram(1);
  Bytes kept(131072);
  for (size_t i = 0; i < kept.size(); ++i) {
    kept[i] = static_cast<uint8_t>(i * 7);
  }
  txptest::WriteBytes("FLASH.TMP", kept);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    auto run = RunTxpflash(c.args, c.stdinText);
    EXPECT_EQ(c.out, run.out);
    EXPECT_EQ(1, run.exitStatus);
    EXPECT_EQ(kept, ReadBytes("FLASH.TMP"));
    EXPECT_EQ(flash0, Flash(0));
    EXPECT_EQ(flash1, Flash(1));
    EXPECT_EQ(nvram0, Nvram(0));
    EXPECT_EQ(nvram1, Nvram(1));
  }
}

// The image kept by a failed update of the generation-2 adapter at 0400
// belongs to that adapter alone: every operation that would program its flash
// from anything else is refused before it touches the board, the adapter at
// 0300 is updated and programmed as ever (its update working on a copy of its
// own), and the kept image programs 0400, through /O, and nothing else.
TEST_F(FlashE2e, KeptImageBelongsToTheAdapterItWasReadFrom) {
  ASSERT_EQ(0, txptest::RunTxpsim({"init"}).exitStatus);
  txptest::SetDeviceKey("txpsim/machine.json", 1, "faults",
                        nlohmann::json::parse(R"({"flash_program_fail": ["0x04100"]})"));
  ASSERT_EQ(1, RunTxpflash({"/U", "400"}).exitStatus);
  txptest::SetDeviceKey("txpsim/machine.json", 1, "faults", nlohmann::json::object());
  const Bytes kept = ReadBytes("flash.tmp");
  const Bytes patched = txptest::KeptImageBytes("flash.tmp");
  const Bytes damaged = Flash(1);
  ASSERT_NE(patched, damaged);
  const std::string notProgrammed =
      "\nThe flash at I/O Address 0400 is not programmed: flash.tmp holds the whole BIOS image of "
      "an earlier update that did not end\n"
      "Program it with /O flash.tmp /F 0400 and delete it once the flash is verified\n";
  struct Case {
    std::vector<std::string> args;
    std::string stdinText;
    std::string outEnd;
    int exitStatus;
  };
  const Case cases[] = {
      {{"/U", "400"}, "", KEPT_IMAGE_AT_0400, 1},
      {{"/F", "400"}, "", notProgrammed, 1},
      {{"/L", "400", "/F", "400"}, "", notProgrammed, 1},
      {{"/P", "/L", "/F"}, "12345678n45001\n12345678n46001\n", notProgrammed, 1},
      {{"/O", "flash.tmp", "/F", "300"}, "",
       "\nError: flash.tmp is the kept image of the adapter at I/O 0400 (PCI 02:00.0, generation "
       "2); it is not programmed onto the adapter at I/O 0300 (PCI 01:00.0, generation 1)\n",
       1},
      {{"/U", "300"}, "", "Flash at I/O Address 0300 Verified Successfully\n", 0},
      {{"/F", "300"}, "", "Flash at I/O Address 0300 Verified Successfully\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    auto run = RunTxpflash(c.args, c.stdinText);
    EXPECT_TRUE(run.out.ends_with(c.outEnd)) << run.out;
    EXPECT_EQ(c.exitStatus, run.exitStatus);
    EXPECT_EQ(kept, ReadBytes("flash.tmp"));
    EXPECT_EQ(damaged, Flash(1));
    EXPECT_FALSE(std::filesystem::exists("flash0300.tmp"));
  }
  auto restored = RunTxpflash({"/O", "flash.tmp", "/F", "400"});
  EXPECT_EQ(0, restored.exitStatus) << restored.out;
  EXPECT_TRUE(restored.out.ends_with("Flash at I/O Address 0400 Verified Successfully\n"));
  EXPECT_EQ(patched, Flash(1));
}

// The image belongs to the board in the PCI slot it was read from: given
// another I/O address after a restart, that board is still refused and told
// to program it at its new address; a board of another slot at the old
// address is not held up, and its update works on a copy of its own.
TEST_F(FlashE2e, KeptImageFollowsItsBoardToAnotherAddress) {
  ASSERT_EQ(0, txptest::RunTxpsim({"init"}).exitStatus);
  const std::string machine = "txpsim/machine.json";
  txptest::SetDeviceKey(machine, 0, "faults",
                        nlohmann::json::parse(R"({"flash_program_fail": ["0x04100"]})"));
  ASSERT_EQ(1, RunTxpflash({"/U", "300"}).exitStatus);
  txptest::SetDeviceKey(machine, 0, "faults", nlohmann::json::object());
  const Bytes kept = ReadBytes("flash.tmp");
  const Bytes patched = txptest::KeptImageBytes("flash.tmp");

  txptest::SetDeviceKey(machine, 0, "bar0", "0x0501");
  auto moved = RunTxpflash({"/U", "500"});
  EXPECT_EQ(1, moved.exitStatus);
  EXPECT_TRUE(moved.out.ends_with(
      "\nThe update at I/O Address 0500 is not started: flash.tmp holds the whole BIOS image of "
      "an earlier update that did not end\n"
      "Program it with /O flash.tmp /F 0500 and delete it once the flash is verified\n"))
      << moved.out;
  EXPECT_EQ(kept, ReadBytes("flash.tmp"));

  txptest::SetDeviceKey(machine, 0, "bar0", "0x0301");
  txptest::SetDeviceKey(machine, 0, "bus", 5);
  auto otherSlot = RunTxpflash({"/U", "300"});
  EXPECT_EQ(0, otherSlot.exitStatus) << otherSlot.out;
  EXPECT_EQ(kept, ReadBytes("flash.tmp"));
  EXPECT_FALSE(std::filesystem::exists("flash0300.tmp"));
  auto notThisBoard = RunTxpflash({"/O", "flash.tmp", "/F", "300"});
  EXPECT_EQ(1, notThisBoard.exitStatus);
  EXPECT_TRUE(notThisBoard.out.ends_with(
      "\nError: flash.tmp is the kept image of the adapter at I/O 0300 (PCI 01:00.0, generation "
      "1); it is not programmed onto the adapter at I/O 0300 (PCI 05:00.0, generation 1)\n"))
      << notThisBoard.out;

  txptest::SetDeviceKey(machine, 0, "bus", 1);
  txptest::SetDeviceKey(machine, 0, "bar0", "0x0501");
  auto restored = RunTxpflash({"/O", "flash.tmp", "/F", "500"});
  EXPECT_EQ(0, restored.exitStatus) << restored.out;
  EXPECT_EQ(patched, Flash(0));
}

TEST_F(FlashE2e, ShorterWorkFileIsACutCopyAndIsReplaced) {
  // One byte short of the 131072 of a full image, the closest a file can come to being whole. The
  // update must make its own copy from the chip, program that and delete it, rather than refuse or
  // use these bytes.
  txptest::WriteFile("flash.tmp", std::string(131071, 'x'));
  auto run = RunTxpflash({"/U", "300"});
  EXPECT_EQ(0, run.exitStatus) << run.out;
  EXPECT_EQ(UpdatedBios(1, Nvram(0)), Flash(0));
  EXPECT_FALSE(std::filesystem::exists("flash.tmp"));
}

// A link planted in the place of the kept copy: refused, named on standard
// error, neither the adapter nor the link's target touched.
TEST_F(FlashE2e, PlantedLinkInPlaceOfTheCopyIsRefusedBeforeTheAdapter) {
  ASSERT_EQ(0, txptest::RunTxpsim({"init"}).exitStatus);
  const Bytes flash = Flash(0), nvram = Nvram(0);
  // The target has the full length of an image, so its size gives no ground for refusing it; what
  // remains is that flash.tmp is a link.
  const Bytes target(131072, 0x5A);
  txptest::WriteBytes("target.bin", target);
  std::filesystem::create_symlink("target.bin", "flash.tmp");
  auto run = RunTxpflash({"/U", "300"});
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_EQ(BANNER +
                "\nThe update at I/O Address 0300 is not started: flash.tmp cannot be trusted as "
                "the image of an earlier update, as it is a symbolic link\n"
                "Do not program it; delete it once you know where it comes from\n",
            run.out);
  EXPECT_NE(std::string::npos, run.err.find("txpflash: not using flash.tmp: it is a symbolic link\n"))
      << run.err;
  EXPECT_EQ(flash, Flash(0));
  EXPECT_EQ(nvram, Nvram(0));
  EXPECT_EQ(target, ReadBytes("target.bin"));
  // is_symlink looks at the link itself and not at its target, so this shows that the link was
  // neither deleted nor replaced by an ordinary file.
  EXPECT_TRUE(std::filesystem::is_symlink("flash.tmp"));
}

// Two stations' updates started together in one directory, each on its own
// machine: each chip ends with its own patched BIOS, or its run was refused
// before the adapter was touched because the other one was writing flash.tmp.
TEST_F(FlashE2e, UpdatesStartedTogetherInOneDirectoryNeverShareTheirImage) {
  const std::string machines[] = {"first", "second"};
  std::vector<Bytes> bios, nvram;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(0, txptest::RunTxpsim({"init", machines[i]}).exitStatus);
    // The two chips get different versions, 1.00 and 1.01, so that a chip programmed with the
    // other station's image can be recognised.
    bios.push_back(txpsim::BuildBiosImage(1, 0 == i ? "1.00" : "1.01"));
    // Kept to restore the NOVRAM before each attempt, since a successful update rewrites it.
    nvram.push_back(ReadBytes(machines[i] + "/adapter0.nvram"));
  }
  const std::string refused =
      "\nThe update at I/O Address 0300 is not started: another update is writing flash.tmp in "
      "this directory\n";
  // How far the two runs overlap depends on the scheduler, so one attempt proves little. Repeating
  // it gives different overlaps a chance to occur.
  for (int attempt = 0; attempt < 15; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    std::vector<std::unique_ptr<txptest::RunningProgram>> runs;
    for (int i = 0; i < 2; ++i) {
      // Both machines are put back before either program is started, so an attempt does not depend
      // on the outcome of the one before.
      txptest::WriteBytes(machines[i] + "/adapter0.flash", bios[i]);
      txptest::WriteBytes(machines[i] + "/adapter0.nvram", nvram[i]);
    }
    for (const std::string& machine : machines) {
      // Construction starts the program without waiting for it, so the second starts while the
      // first may still be running. TXP_SIM_DIR gives each its own machine; the current directory,
      // and with it flash.tmp, is shared.
      runs.push_back(std::make_unique<txptest::RunningProgram>(
          TXPFLASH_BINARY, std::vector<std::string>{"/U", "300"}, "",
          std::vector<std::string>{"TXP_SIM_DIR=" + machine}));
    }
    int succeeded = 0;
    for (int i = 0; i < 2; ++i) {
      // Only the machine whose program has just ended is read in this pass, as the other program
      // may still be writing to its own.
      RunResult run = runs[i]->Wait();
      const Bytes flash = ReadBytes(machines[i] + "/adapter0.flash");
      if (0 == run.exitStatus) {
        ++succeeded;
        EXPECT_TRUE(run.out.ends_with("Flash at I/O Address 0300 Verified Successfully\n"));
        // The expected image comes from this station's own version and its own NOVRAM, so another
        // station's image fails the comparison even if it was programmed without an error.
        EXPECT_EQ(Patched(bios[i], ReadBytes(machines[i] + "/adapter0.nvram")), flash)
            << machines[i] << " holds another image than its own";
      } else {
        EXPECT_EQ(1, run.exitStatus) << run.out;
        EXPECT_NE(std::string::npos, run.out.find(refused)) << run.out << run.err;
        EXPECT_EQ(bios[i], flash) << machines[i] << " was touched";
        EXPECT_EQ(nvram[i], ReadBytes(machines[i] + "/adapter0.nvram"));
      }
    }
    // One success is enough, as the other run may be refused. Two are allowed as well: the runs
    // may simply not have overlapped.
    EXPECT_LE(1, succeeded) << "both refused";
    EXPECT_FALSE(std::filesystem::exists("flash.tmp"));
  }
}

// An empty directory is a telling obstacle, as the C library's remove() would delete it. The
// output has no NOVRAM lines, so the file is opened before the adapter is written.
TEST_F(FlashE2e, UpdateNeverDeletesAWorkFileItDidNotWrite) {
  std::filesystem::create_directory("flash.tmp");
  auto run = RunTxpflash({"/U", "300"});
  EXPECT_EQ(BANNER + "\nError trying to open flash.tmp\n", run.out);
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_TRUE(std::filesystem::is_directory("flash.tmp"));
  EXPECT_EQ(txpsim::BuildBiosImage(1, "1.00"), Flash(0));
}

// Only 1 turns the setting on; 0, like an empty value, is today's pass, trace
// and all, and anything else ends the run before anything is printed.
TEST_F(FlashE2e, SkipUnchangedSettingIsZeroOrOne) {
  std::string traces[2];
  int index = 0;
  for (const char* setting : {"TXP_FLASH_SKIP_UNCHANGED=", "TXP_FLASH_SKIP_UNCHANGED=0"}) {
    // Starting both runs from the same factory chip is also what makes their traces comparable.
    std::filesystem::remove_all("txpsim");  // the next run makes the default machine again
    txptest::RunResult run = RunTxpflash({"/F", "300"}, "", {setting, "TXP_TRACE=trace.txt"});
    EXPECT_EQ(0, run.exitStatus) << setting;
    traces[index++] = txptest::ReadFile("trace.txt");
    // Removed so that the second pass cannot read the trace of the first.
    std::filesystem::remove("trace.txt");
  }
  EXPECT_EQ(traces[0], traces[1]);
  // "01" and " 1" would both be 1 to a lenient number parser; the setting has to be matched as
  // exact text.
  for (const char* value : {"yes", "2", "01", " 1"}) {
    txptest::RunResult run =
        RunTxpflash({"/F", "300"}, "", {std::string("TXP_FLASH_SKIP_UNCHANGED=") + value});
    EXPECT_EQ(1, run.exitStatus) << value;
    EXPECT_EQ("", run.out) << value;
    EXPECT_EQ(
        "TXP_FLASH_SKIP_UNCHANGED: unknown value \"" + std::string(value) + "\" (known: 0, 1)\n",
        run.err);
  }
}

// A card pulled during the programming: the run says so and ends failed, and
// the read that showed it is the last access in the trace (no register restore).
TEST_F(FlashE2e, AdapterThatStopsAnsweringEndsTheRunAtOnce) {
  ASSERT_EQ(0, RunTxpflash({"/W", "300"}).exitStatus);  // makes the default machine
  // The machine file must exist before a key can be set in it, hence the run above. The number has
  // to fall within the programming: the output is expected to end with that line, before the
  // verifying starts.
  txptest::SetDeviceKey("txpsim/machine.json", 0, "faults", {{"vanish_after", 200000}});
  txptest::RunResult run =
      RunTxpflash({"/F", "300"}, "", {"TXP_TRACE=trace.txt", "TXP_LOG=run.log"});
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_TRUE(run.err.starts_with("txpflash: the adapter at 0300 no longer answers\n")) << run.err;
  EXPECT_NE(std::string::npos, txptest::ReadFile("run.log").find(R"("code":"adapter_gone")"));
  EXPECT_TRUE(run.out.ends_with("\nProgramming flash at I/O Address 0300\n")) << run.out;
  std::string trace = txptest::ReadFile("trace.txt");
  // All bits set is what a read returns when no card drives the bus.
  EXPECT_TRUE(trace.ends_with("R 0302 FFFF\n")) << trace.substr(trace.size() - 200);
}

// The first run only creates the machine, whose description is then edited. FF is also what erased
// flash reads, so it does not identify a chip, and the run must end before the erase.
TEST_F(FlashE2e, FlashChipWithoutADeviceCodeIsNotErased) {
  ASSERT_EQ(0, RunTxpflash({"/W", "300"}).exitStatus);
  txptest::SetDeviceKey("txpsim/machine.json", 0, "flash_device_code", "0xFF");
  Bytes before = Flash(0);
  txptest::RunResult run = RunTxpflash({"/F", "300"});
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_EQ(
      "txpflash: the flash chip of the adapter at 0300 gives no device code (it reads FF); "
      "nothing was erased\n",
      run.err);
  EXPECT_EQ(before, Flash(0));
}

}  // namespace
