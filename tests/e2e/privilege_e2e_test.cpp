// What a run leaves and accepts when it may run as root: its files, its trace
// and the settings that would aim real ports elsewhere.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/e2e_runner.h"
#include "support/linux_sysfs.h"
#include "support/test_support.h"

namespace {

class Privilege : public testing::Test {
 protected:
  // The tests name files relatively and through dir_.path() alike, so this directory has to be the
  // working directory while they run.
  txptest::TempDir dir_;
};

mode_t ModeOf(const std::filesystem::path& path) {
  struct stat file {};
  EXPECT_EQ(0, stat(path.c_str(), &file)) << path;
  // The mask drops the file type and keeps the permission, set-ID and sticky bits. If stat fails,
  // the zeroed struct gives mode 0, but the check above has already failed the test.
  return file.st_mode & 07777;
}

TEST_F(Privilege, NothingTheRunCreatesIsWritableByEveryone) {
  txptest::WriteFile("nvramfc.def",
                     "; test layout\r\nSignature \"4\" = adapter signature\r\n"
                     "Version - 65535 =\r\n");
  // The child inherits this mask. Under a usual 022, a file created with 0666 would end up 0644
  // and hide the bit this test looks for.
  mode_t previous = umask(0);
  txptest::RunResult run = txptest::RunTxpflash({"/D", "300"}, "", {"TXP_TRACE=trace"});
  // The mask belongs to the whole process, so it is put back before later tests create files.
  umask(previous);
  EXPECT_EQ(0, run.exitStatus) << run.err;
  for (const char* name :
       {"nx4xnvrm.sav", "trace", "txpsim/machine.json", "txpsim/adapter0.flash"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(0u, ModeOf(name) & S_IWOTH);
  }
}

TEST_F(Privilege, TraceThroughASymbolicLinkIsRefusedBeforeTheBusIsTouched) {
  txptest::WriteFile("victim", "someone's file\n");
  std::filesystem::create_symlink(dir_.path() / "victim", "trace");
  txptest::RunResult run = txptest::RunTxpflash({"/L", "300"}, "", {"TXP_TRACE=trace"});
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_EQ("TXP_TRACE: cannot open trace for appending: it is a symbolic link\n", run.err);
  EXPECT_EQ("someone's file\n", txptest::ReadFile("victim"));
}

TEST_F(Privilege, LinuxTestSettingsAreRefusedWithRealPorts) {
  const std::string here = dir_.path().string();
  // The explicit std::string gives the list one element type, which the loop needs to deduce it.
  for (const std::string& setting : {"TXP_LINUX_SYSFS=" + here,
                                     "TXP_LINUX_PCI_DUMP=" + here + "/bus.dump",
                                     std::string("TXP_LINUX_ALLOW_BOUND=1")}) {
    SCOPED_TRACE(setting);
    txptest::RunResult run =
        txptest::RunTxpflash({"/L", "300"}, "", {"TXP_PLATFORM=linux", setting});
    // For example, TXP_LINUX_ALLOW_BOUND=1 gives TXP_LINUX_ALLOW_BOUND, the name the message must
    // start with.
    std::string name = setting.substr(0, setting.find('='));
    EXPECT_EQ(1, run.exitStatus);
    EXPECT_EQ(name +
                  ": a test setting, which works only with TXP_LINUX_PORTS=sim:<machine dir>; "
                  "unset it to drive real adapters\n",
              run.err);
    EXPECT_NE(std::string::npos, run.out.find("Linux PC, "));
  }
}

// Simulated ports on the Linux platform are a test's: without the test's own
// switch they are refused before the bus is touched; with it the banner,
// standard error and the log all say that no real adapter is driven.
TEST_F(Privilege, LinuxSimulatedPortsOnlyWhereATestAsksForThem) {
  ASSERT_EQ("", txptest::PrepareSampleRun(txptest::DefaultMachine::MADE_NOW));
  txptest::FakeSysfs sysfs(dir_.path() / "sys");
  sysfs.AddDevice("0000:01:00.0", 0x300, 0x3FF);
  sysfs.AddDevice("0000:02:00.0", 0x400, 0x4FF);
  const std::string machine = (dir_.path() / "txpsim").string();
  const std::vector<std::string> linux = {
      "TXP_PLATFORM=linux", "TXP_LINUX_PORTS=sim:" + machine,
      "TXP_LINUX_PCI_DUMP=" + txptest::LinuxTestDump("default_machine.dump").string(),
      "TXP_LINUX_SYSFS=" + (dir_.path() / "sys").string(), "TXP_LOG=run.log"};
  std::vector<uint8_t> nvram = txptest::ReadBytes("txpsim/adapter0.nvram");
  txptest::RunResult refused = txptest::RunTxpflash({"/L", "300"}, "", linux);
  EXPECT_EQ(1, refused.exitStatus);
  EXPECT_NE(std::string::npos,
            refused.err.find("TXP_LINUX_PORTS: \"sim:" + machine +
                             "\" drives a simulated machine's ports, a test setting taken only "
                             "with TXP_LINUX_TEST=1; unset it to drive real adapters\n"))
      << refused.err;
  EXPECT_EQ(nvram, txptest::ReadBytes("txpsim/adapter0.nvram"));
  EXPECT_EQ("", txptest::ReadFile("run.log")) << "no adapter was begun";

  std::vector<std::string> test = linux;
  test.push_back("TXP_LINUX_TEST=1");
  txptest::RunResult run = txptest::RunTxpflash({"/D", "300"}, "", test);
  EXPECT_NE(std::string::npos, run.out.find(", ports of simulated machine " + machine + "\n"))
      << run.out;
  EXPECT_NE(std::string::npos,
            run.err.find("txpflash: warning: TXP_LINUX_PORTS=sim:" + machine +
                         ": the ports are those of a simulated machine, not of the adapters on "
                         "the bus; no real adapter is programmed\n"))
      << run.err;
  std::vector<nlohmann::json> lines = txptest::LogLines("run.log");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("linux, simulated ports", lines[0]["platform"]);
}

}  // namespace
