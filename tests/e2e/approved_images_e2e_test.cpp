// A station's list of approved SHA-256 digests (TXP_APPROVED_IMAGES): every
// flash image, definition and value file the run reads must be on it, or the
// run is refused by the file's name and digest before any adapter is touched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/console_texts.h"
#include "support/e2e_runner.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using txptest::BANNER;
using txptest::ReadBytes;
using txptest::RunTxpflash;

// A definition file, a value file and a flash image for each of the two adapter generations.
const char* const SAMPLE_INPUTS[] = {"nvramfc.def", "nvramfc.dat", "nx45rom.bin",
                                     "nvram46.def", "nvram46.dat", "nx46rom.bin"};

// Taken from the file as it lies in the working directory, so the lists and expected messages
// follow the samples when these change.
std::string Sha256Of(const std::string& name) {
  return txptest::Sha256Hex(txptest::ReadFile(name));
}

// A sha256sum list of the sample inputs, but for the one named left out.
std::string ListWithout(const std::string& leftOut) {
  std::string list = "# approved for the line\n";
  for (const char* name : SAMPLE_INPUTS) {
    // Compares the text, not the pointers, as leftOut is a std::string. An argument that is none
    // of the six names leaves the list whole.
    if (leftOut != name) {
      list += Sha256Of(name) + "  " + name + "\n";
    }
  }
  return list;
}

class ApprovedImages : public testing::Test {
 protected:
  void SetUp() override {
    // The helper returns its error as text. The machine is made now so that the chip files exist
    // before the run and can be compared after it; a failure here keeps the test's body from
    // running.
    ASSERT_EQ("", txptest::PrepareSampleRun(txptest::DefaultMachine::MADE_NOW));
    before_ = Chips();
  }
  // NOVRAM and flash of both adapters, so that a write to either one shows, whichever adapter the
  // run was meant for.
  static std::vector<Bytes> Chips() {
    return {ReadBytes("txpsim/adapter0.nvram"), ReadBytes("txpsim/adapter0.flash"),
            ReadBytes("txpsim/adapter1.nvram"), ReadBytes("txpsim/adapter1.flash")};
  }

  txptest::TempDir dir_;
  std::vector<Bytes> before_;
};

TEST_F(ApprovedImages, RunWhoseFilesAreAllListedGoesAhead) {
  txptest::WriteFile("approved.sha256", ListWithout(""));
  txptest::RunResult run = RunTxpflash({"/L", "/F"}, "", {"TXP_APPROVED_IMAGES=approved.sha256"});
  EXPECT_EQ(0, run.exitStatus) << run.err;
  // The exit status alone would not show that the image was programmed.
  EXPECT_EQ(ReadBytes("nx45rom.bin"), ReadBytes("txpsim/adapter0.flash"));
}

TEST_F(ApprovedImages, FileNotListedIsRefusedByNameAndDigest) {
  // An image, a value file and a definition file, from both generations: with no address given,
  // the run needs the files of both adapters. One before_ serves the three runs, since a refused
  // run must leave the chips unchanged.
  for (const char* name : {"nx46rom.bin", "nvramfc.dat", "nvram46.def"}) {
    txptest::WriteFile("approved.sha256", ListWithout(name));
    txptest::RunResult run = RunTxpflash({"/L", "/F"}, "", {"TXP_APPROVED_IMAGES=approved.sha256"});
    EXPECT_EQ(1, run.exitStatus) << name;
    EXPECT_EQ(BANNER, run.out) << name;
    EXPECT_EQ(std::string("txpflash: not using ") + name + ": its SHA-256 " + Sha256Of(name) +
                  " is not among the approved digests in approved.sha256\n",
              run.err);
    EXPECT_EQ(before_, Chips()) << name;
  }
}

// The station sets the list in its settings file, as it sets the log.
TEST_F(ApprovedImages, ListFromTheSettingsFileHoldsForEveryRun) {
  // Leaves out the image that the adapter at 0300 is programmed with. The environment names only
  // the settings file, so the refusal shows that the list was found through it.
  txptest::WriteFile("approved.sha256", ListWithout("nx45rom.bin"));
  txptest::WriteFile("station.conf", "TXP_APPROVED_IMAGES=approved.sha256\n");
  txptest::RunResult run = RunTxpflash({"/F", "300"}, "", {"TXP_CONFIG=station.conf"});
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_NE(std::string::npos, run.err.find("not using nx45rom.bin: its SHA-256 ")) << run.err;
  EXPECT_EQ(before_, Chips());
}

TEST_F(ApprovedImages, ListThatCannotBeTrustedOrReadEndsTheRun) {
  struct Case {
    std::string list;
    mode_t mode;
    std::string reason;
  };
  // The second list names every sample, so only its group-write bit can be the reason for the
  // refusal.
  const Case cases[] = {
      {"not a digest  nx45rom.bin\n", 0644,
       "line 1 is not a sha256sum line (64 hexadecimal digits, two spaces, a name)"},
      {ListWithout(""), 0664, "other users can write to it"},
  };
  for (const Case& c : cases) {
    txptest::WriteFile("approved.sha256", c.list);
    // Set explicitly, since the umask could take the group-write bit from a new file, and an
    // existing one keeps the mode of the case before.
    ASSERT_EQ(0, chmod("approved.sha256", c.mode));
    txptest::RunResult run =
        RunTxpflash({"/F", "300"}, "", {"TXP_APPROVED_IMAGES=approved.sha256"});
    EXPECT_EQ(1, run.exitStatus) << c.reason;
    EXPECT_EQ("TXP_APPROVED_IMAGES: cannot use approved.sha256: " + c.reason +
                  "; no adapter was touched\n",
              run.err);
    EXPECT_EQ(before_, Chips());
  }
  // A list that is named but absent ends the run too; it does not count as having no list.
  txptest::RunResult run = RunTxpflash({"/F", "300"}, "", {"TXP_APPROVED_IMAGES=missing.sha256"});
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_EQ(
      "TXP_APPROVED_IMAGES: cannot use missing.sha256: No such file or directory; no "
      "adapter was touched\n",
      run.err);
}

}  // namespace
