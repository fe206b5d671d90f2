// Finding and showing the BIOS version in the flash and in an image file.
#include "flash/version_marker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "flash/flash_chip.h"
#include "program_state.h"
#include "run_flags.h"
#include "support/flash_helpers.h"

namespace {

using txptest::FlashCycles;
using txptest::FlashImage;
using txptest::FlashMachine;
using txptest::OutputCapture;
using txptest::TempDir;

std::string ShowFlash() {
  OutputCapture capture;
  ShowFlashVersion(FLASH_LENGTH);
  return capture.Take();
}

void OpenImageFile(const FlashImage& image) {
  txptest::WriteBytes("image.bin", image);
  ImageFile = fopen("image.bin", "rb");
}

void PutText(FlashImage* image, uint32_t offset, const std::string& text) {
  std::copy(text.begin(), text.end(), image->begin() + offset);
}

TEST(FlashVersion, MarkerAcrossTheBankBoundaryIsReadFromTheUpperBank) {
  TempDir dir;
  FlashImage flash = txptest::PatternImage(1);
  txptest::PutVersionMarker(&flash, 0x0FFF8, "1.23");
  FlashMachine machine({{1, 0x20, flash}});
  ASSERT_TRUE(machine.opened());
  EXPECT_EQ("\r\nCurrent version of flash BIOS at I/O Address 0300 is 1.23\r\n\n", ShowFlash());
  machine.Close();
  std::vector<std::string> cycles = FlashCycles(machine.recorder().calls(), 0x300);
  ASSERT_LE(4u, cycles.size());
  EXPECT_EQ((std::vector<std::string>{"R 10002 31", "R 10003 2E", "R 10004 32", "R 10005 33"}),
            std::vector<std::string>(cycles.end() - 4, cycles.end()));
  // Lower bank first and last, the upper one entered once in between.
  std::vector<std::string> banks;
  for (const std::string& line : machine.recorder().Lines()) {
    if (line.starts_with("W 030E")) {
      banks.push_back(line);
    }
  }
  EXPECT_EQ((std::vector<std::string>{"W 030E 0000", "W 030E 0002", "W 030E 0000"}), banks);
}

TEST(FlashVersion, ScanDoesNotStepBackIntoAFailedAttempt) {
  TempDir dir;
  FlashImage flash = txptest::PatternImage(2);
  PutText(&flash, 0x4000, "$$$NXVER - 9.99");
  FlashMachine machine({{1, 0x20, flash}});
  ASSERT_TRUE(machine.opened());
  OpenImageFile(flash);
  EXPECT_EQ("", ShowFlash());
}

TEST(FlashVersion, FlashAndFileVersionsFollowEachOther) {
  TempDir dir;
  FlashImage flash = txptest::PatternImage(3);
  txptest::PutVersionMarker(&flash, 0x00200, "1.00");
  FlashImage file = txptest::PatternImage(4);
  txptest::PutVersionMarker(&file, 0x1F000, "1.05");  // far beyond the first 32 KB
  FlashMachine machine({{1, 0x20, flash}});
  ASSERT_TRUE(machine.opened());
  OpenImageFile(file);
  EXPECT_EQ(
      "\r\nCurrent version of flash BIOS at I/O Address 0300 is 1.00\r\n\n"
      "New version of flash BIOS at address 0300 will be 1.05\r\n\n",
      ShowFlash());
  EXPECT_EQ(0, ftell(ImageFile));
}

TEST(FlashVersion, EachScanShowsOnlyWhatItFinds) {
  TempDir dir;
  FlashImage marked = txptest::PatternImage(5);
  txptest::PutVersionMarker(&marked, 0x08000, "2.00");
  FlashImage unmarked = txptest::PatternImage(6);
  PutText(&unmarked, 0x100, "$$NXVE");
  FlashMachine machine({{1, 0x20, unmarked}});
  ASSERT_TRUE(machine.opened());
  OpenImageFile(marked);
  EXPECT_EQ("New version of flash BIOS at address 0300 will be 2.00\r\n\n", ShowFlash());
  fclose(ImageFile);
  ImageFile = nullptr;
  EXPECT_EQ("", ShowFlash());
}

TEST(FlashVersion, FileMarkerAfterADollarIsNotFound) {
  TempDir dir;
  FlashImage file = txptest::PatternImage(7);
  PutText(&file, 0x9000, "$$$NXVER - 9.99");
  FlashMachine machine({{1, 0x20}});
  ASSERT_TRUE(machine.opened());
  OpenImageFile(file);
  EXPECT_EQ("", ShowFlash());
}

TEST(FlashVersion, QuietPrintsNothingAndLeavesTheFileAtItsStart) {
  TempDir dir;
  FlashImage image = txptest::PatternImage(8);
  txptest::PutVersionMarker(&image, 0x00300, "1.00");
  FlashMachine machine({{1, 0x20, image}});
  ASSERT_TRUE(machine.opened());
  OpenImageFile(image);
  RunFlags |= FLAG_QUIET;
  EXPECT_EQ("", ShowFlash());
  EXPECT_EQ(0, ftell(ImageFile));
  EXPECT_EQ(image[0], fgetc(ImageFile));
}

TEST(FlashVersion, VersionBytesArePrintedAsTheyAre) {
  TempDir dir;
  FlashImage image = txptest::PatternImage(9);
  PutText(&image, 0x0500, std::string("$$NXVER") + "abc" + std::string("\x01\x7F\x00\xFF", 4));
  FlashMachine machine({{1, 0x20, image}});
  ASSERT_TRUE(machine.opened());
  EXPECT_EQ(std::string("\r\nCurrent version of flash BIOS at I/O Address 0300 is \x01\x7F") +
                std::string("\0\xFF\r\n\n", 5),
            ShowFlash());
}

TEST(FlashVersion, FileMarkerCutOffByTheEndStillShowsItsLine) {
  TempDir dir;
  FlashImage flash = txptest::PatternImage(3);
  FlashMachine machine({{1, 0x20, flash}});
  ASSERT_TRUE(machine.opened());
  FlashImage file = txptest::PatternImage(4);
  PutText(&file, FLASH_LENGTH - 12, "$$NXVER - 1.");
  OpenImageFile(file);
  EXPECT_EQ(std::string("New version of flash BIOS at address 0300 will be 1.\xFF\xFF\r\n\n"),
            ShowFlash());
  EXPECT_EQ(0, ftell(ImageFile));
}

}  // namespace
