// The settings read once at start: the environment over the settings file,
// every key checked as it is read, a refused value kept as its reason while
// the key keeps its default.
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "support/test_support.h"

namespace {

// Sets environment variables and writes settings files, loads txp::Settings from them and compares
// the fields and the fault texts. Tests with a file name it in TXP_CONFIG and call LoadSettings;
// the others call EnvironmentSettings. The environment belongs to the whole process, so the
// fixture unsets this list of keys around each test. A key that is read but missing from the list
// could carry a value from the shell or an earlier test into the results.
constexpr const char* KEYS[] = {
    "TXP_PLATFORM",
    "TXP_SIM_DIR",
    "TXP_LOG",
    "TXP_TRACE",
    "TXP_PROGRESS",
    "TXP_JOBS",
    "TXP_FLASH_SKIP_UNCHANGED",
    "TXP_LINUX_SYSFS",
    "TXP_LINUX_PCI_DUMP",
    "TXP_LINUX_ALLOW_BOUND",
    "TXP_LINUX_LOCK_WAIT",
    "TXP_LINUX_PORTS",
    "TXP_LINUX_TEST",
    "TXP_CONFIG",
    "SUDO_USER",
};

// Each test starts with none of the settings in the environment and leaves
// none behind; it works in a directory of its own, where its file lies.
class Settings : public testing::Test {
 protected:
  void SetUp() override { ClearEnvironment(); }
  // Runs even after a failed ASSERT has ended the test early, so the variables it set do not reach
  // the next one.
  void TearDown() override { ClearEnvironment(); }
  static void ClearEnvironment() {
    for (const char* key : KEYS) {
      unsetenv(key);
    }
  }
  txptest::TempDir dir_;
};

TEST_F(Settings, EnvironmentWinsAndTheFileFillsWhatIsUnsetOrEmpty) {
  // The first line with a value wins for a key: TXP_LOG passes over the empty line, takes file.log
  // and ignores later.log. The \r before the last newline must not become part of the value 3.
  txptest::WriteFile("station.conf",
                     "# a station\n"
                     "TXP_LOG=\n"
                     "TXP_LOG=file.log\n"
                     "TXP_LOG=later.log\n"
                     "TXP_SIM_DIR=file-machine\n"
                     "TXP_JOBS=3\r\n");
  setenv("TXP_CONFIG", "station.conf", 1);
  setenv("TXP_SIM_DIR", "own-machine", 1);
  setenv("TXP_JOBS", "", 1);
  txp::Settings settings;
  ASSERT_TRUE(txp::LoadSettings(&settings));
  EXPECT_EQ("own-machine", settings.simMachineDir);
  EXPECT_TRUE(settings.simMachineDirGiven);
  EXPECT_EQ("file.log", settings.logPath) << "an empty line leaves the key to the next";
  EXPECT_EQ(3, settings.jobs) << "an empty variable is the file's to set";
  EXPECT_EQ("sim", settings.platform);
  EXPECT_TRUE(settings.faults.empty());
}

TEST_F(Settings, EachRefusedValueKeepsItsReasonAndTheDefault) {
  struct Case {
    const char* key;
    const char* value;
    const char* fault;
  };
  // A job count has to be a number from start to end, so 2x is refused rather than read as 2. The
  // two TXP_LINUX_PORTS rows fail for different reasons: sim:machine is well formed but needs
  // TXP_LINUX_TEST=1, while sim: lacks its directory and counts as an unknown method.
  const Case cases[] = {
      {"TXP_PLATFORM", "dos", "TXP_PLATFORM: unknown platform \"dos\" (known: sim, linux)"},
      {"TXP_PROGRESS", "loud", "TXP_PROGRESS: unknown value \"loud\" (known: auto, always, never)"},
      {"TXP_JOBS", "0",
       "TXP_JOBS: unknown value \"0\" (known: a number of adapters at a time, all)"},
      {"TXP_JOBS", "2x",
       "TXP_JOBS: unknown value \"2x\" (known: a number of adapters at a time, all)"},
      {"TXP_FLASH_SKIP_UNCHANGED", "yes",
       "TXP_FLASH_SKIP_UNCHANGED: unknown value \"yes\" (known: 0, 1)"},
      {"TXP_LINUX_LOCK_WAIT", "2", "TXP_LINUX_LOCK_WAIT: \"2\" is neither 0 nor 1"},
      {"TXP_LINUX_PORTS", "sim:machine",
       "TXP_LINUX_PORTS: \"sim:machine\" drives a simulated machine's ports, a test setting "
       "taken only with TXP_LINUX_TEST=1; unset it to drive real adapters"},
      {"TXP_LINUX_PORTS", "sim:",
       "TXP_LINUX_PORTS: unknown method \"sim:\" (known: auto, resource, ioperm, sim:<machine "
       "dir>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    setenv(c.key, c.value, 1);
    txp::Settings settings = txp::EnvironmentSettings();
    EXPECT_EQ(c.fault, settings.Fault(c.key));
    // These defaults are checked for every row, not just the refused key's, so a bad value can
    // neither half apply nor disturb another of these settings.
    EXPECT_EQ(1, settings.jobs);
    EXPECT_FALSE(settings.flashSkipUnchanged);
    EXPECT_EQ(txp::ProgressMode::AUTO, settings.progress);
    EXPECT_TRUE(settings.linuxBackend.waitForLock);
    EXPECT_EQ(txp::PortMethod::AUTO, settings.linuxBackend.portMethod);
    // Without this the next row would start with this row's refused value still set.
    unsetenv(c.key);
  }
}

TEST_F(Settings, GoodValuesAreTaken) {
  setenv("TXP_JOBS", "99", 1);
  setenv("TXP_PROGRESS", "never", 1);
  setenv("TXP_FLASH_SKIP_UNCHANGED", "1", 1);
  setenv("TXP_LINUX_PORTS", "sim:machine", 1);
  // Lets the sim: value through, which is refused without it; the text after the colon then
  // becomes simMachineDir.
  setenv("TXP_LINUX_TEST", "1", 1);
  setenv("TXP_LINUX_SYSFS", "fake-sys", 1);
  txp::Settings settings = txp::EnvironmentSettings();
  EXPECT_EQ(99, settings.jobs);
  EXPECT_EQ(txp::ProgressMode::NEVER, settings.progress);
  EXPECT_TRUE(settings.flashSkipUnchanged);
  EXPECT_EQ(txp::PortMethod::SIM, settings.linuxBackend.portMethod);
  EXPECT_EQ("machine", settings.linuxBackend.simMachineDir);
  EXPECT_EQ("fake-sys", settings.linuxBackend.sysfsRoot);
  EXPECT_EQ("", settings.LinuxFault());
  setenv("TXP_JOBS", "all", 1);
  EXPECT_EQ(txp::JOBS_ALL, txp::EnvironmentSettings().jobs);
}

// The Linux backend's own refusals come before a test setting given without
// simulated ports, which only counts once they are all good.
TEST_F(Settings, ATestSettingNeedsSimulatedPorts) {
  setenv("TXP_LINUX_PCI_DUMP", "bus.dump", 1);
  EXPECT_EQ(
      "TXP_LINUX_PCI_DUMP: a test setting, which works only with TXP_LINUX_PORTS=sim:<machine "
      "dir>; unset it to drive real adapters",
      txp::EnvironmentSettings().LinuxFault());
  // The dump variable is still set, so two refusals now apply at once and the message has to
  // switch to the malformed value.
  setenv("TXP_LINUX_ALLOW_BOUND", "maybe", 1);
  EXPECT_EQ("TXP_LINUX_ALLOW_BOUND: \"maybe\" is neither 0 nor 1",
            txp::EnvironmentSettings().LinuxFault());
}

// The Linux backend's test settings and its port method are not the
// station's to set.
TEST_F(Settings, TheFileSetsOnlyTheStationsKeys) {
  txptest::WriteFile("station.conf", "TXP_LOG=a.log\nTXP_LINUX_PORTS=ioperm\n");
  setenv("TXP_CONFIG", "station.conf", 1);
  txp::Settings settings;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(txp::LoadSettings(&settings));
  EXPECT_EQ("txpflash: station.conf line 2: unknown setting \"TXP_LINUX_PORTS\"\n",
            testing::internal::GetCapturedStderr());
}

}  // namespace
