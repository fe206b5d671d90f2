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

// Runs ShowFlashVersion over simulated flash contents and checks the text it prints, where it
// leaves ImageFile and, for one layout, the bus cycles it makes. A test builds the flash bytes,
// opens the machine on them, opens an image file if the case has one, and only then captures the
// output of the scan. ImageFile and RunFlags are globals that carry the file and the quiet flag to
// the scan.
std::string ShowFlash() {
  OutputCapture capture;
  ShowFlashVersion(FLASH_LENGTH);
  return capture.Take();
}

// Binary mode keeps ftell equal to the byte offset in the image. The stream stays open in the
// global for the scan to use.
void OpenImageFile(const FlashImage& image) {
  txptest::WriteBytes("image.bin", image);
  ImageFile = fopen("image.bin", "rb");
}

// Overwrites in place and never grows the image, so offset plus text length must not pass its end.
void PutText(FlashImage* image, uint32_t offset, const std::string& text) {
  std::copy(text.begin(), text.end(), image->begin() + offset);
}

TEST(FlashVersion, MarkerAcrossTheBankBoundaryIsReadFromTheUpperBank) {
  TempDir dir;
  // The marker's seven characters fill 0FFF8-0FFFE and three separator bytes 0FFFF-10001, so the
  // version is read at 10002-10005.
  FlashImage flash = txptest::VersionedImage(1, 0x0FFF8, "1.23");
  FlashMachine machine({{1, 0x20, flash}});
  ASSERT_TRUE(machine.opened());
  EXPECT_EQ("\r\nCurrent version of flash BIOS at I/O Address 0300 is 1.23\r\n\n", ShowFlash());
  machine.Close();
  std::vector<std::string> cycles = FlashCycles(machine.recorder().calls(), 0x300);
  // With fewer than four cycles, end() - 4 below would point before the start of the vector.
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

struct Placed {
  uint32_t offset;
  std::string text;
};

struct ShowCase {
  const char* name;
  std::vector<Placed> flash;  // written over a pattern that holds no marker
  bool hasFile;               // an image file is open as ImageFile
  // Used only when hasFile is set.
  std::vector<Placed> file;
  std::string shown;
};

// What the flash scan and the file scan show, each on its own; the file is
// left at its start for the programming that follows.
TEST(FlashVersion, EachScanShowsWhatItFinds) {
  const std::string marker = "$$NXVER";
  // After the marker, three bytes of any value are skipped and four are shown. In "$$$NXVER" the
  // third '$' breaks the attempt begun at the first, and the real marker, starting at the second,
  // is missed. In the last case 7 + 3 of the final 12 bytes go to marker and separator, leaving
  // "1." and two characters shown as \xFF.
  const std::vector<ShowCase> cases = {
      {"both, the file's far beyond its first 32 KB",
       {{0x00200, marker + "-v-1.00"}},
       true,
       {{0x1F000, marker + "-v-1.05"}},
       "\r\nCurrent version of flash BIOS at I/O Address 0300 is 1.00\r\n\n"
       "New version of flash BIOS at address 0300 will be 1.05\r\n\n"},
      {"flash scan does not step back into a failed attempt",
       {{0x4000, "$" + marker + " - 9.99"}},
       true,
       {{0x4000, "$" + marker + " - 9.99"}},
       ""},
      {"file scan does not step back into a failed attempt",
       {},
       true,
       {{0x9000, "$" + marker + " - 9.99"}},
       ""},
      {"only the file marked, a partial marker in the flash",
       {{0x100, "$$NXVE"}},
       true,
       {{0x08000, marker + "-v-2.00"}},
       "New version of flash BIOS at address 0300 will be 2.00\r\n\n"},
      {"no file open, a partial marker in the flash", {{0x100, "$$NXVE"}}, false, {}, ""},
      {"version bytes that are no text escaped",
       {{0x0500, marker + "abc" + std::string("\x01\x7F\x00\xFF", 4)}},
       false,
       {},
       "\r\nCurrent version of flash BIOS at I/O Address 0300 is \\x01\\x7F\\x00\\xFF\r\n\n"},
      {"file marker cut off by the end still shows its line",
       {},
       true,
       {{FLASH_LENGTH - 12, marker + " - 1."}},
       "New version of flash BIOS at address 0300 will be 1.\xFF\xFF\r\n\n"},
  };
  for (const ShowCase& test : cases) {
    SCOPED_TRACE(test.name);
    TempDir dir;
    FlashImage flash = txptest::PatternImage(3);
    for (const Placed& placed : test.flash) {
      PutText(&flash, placed.offset, placed.text);
    }
    FlashMachine machine({{1, 0x20, flash}});
    ASSERT_TRUE(machine.opened());
    if (test.hasFile) {
      FlashImage file = txptest::PatternImage(4);
      for (const Placed& placed : test.file) {
        PutText(&file, placed.offset, placed.text);
      }
      OpenImageFile(file);
    }
    EXPECT_EQ(test.shown, ShowFlash());
    if (test.hasFile) {
      EXPECT_EQ(0, ftell(ImageFile));
    }
  }
}

TEST(FlashVersion, QuietPrintsNothingAndLeavesTheFileAtItsStart) {
  TempDir dir;
  FlashImage image = txptest::VersionedImage(8, 0x00300, "1.00");
  FlashMachine machine({{1, 0x20, image}});
  ASSERT_TRUE(machine.opened());
  OpenImageFile(image);
  RunFlags |= FLAG_QUIET;
  EXPECT_EQ("", ShowFlash());
  EXPECT_EQ(0, ftell(ImageFile));
  // Reading a byte also proves that the stream is still usable and not stuck at end of file.
  EXPECT_EQ(image[0], fgetc(ImageFile));
}

}  // namespace
