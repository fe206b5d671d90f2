// The Linux backend under the program: discovery from libpci dump files, the
// checks against a fake sysfs tree, and the main flow with the ports routed to
// a simulated machine's register windows.
#include "platform/linux/linux_backend.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "adapter/discovery.h"
#include "adapter/platform.h"
#include "control/main_flow.h"
#include "platform/linux/adapter_lock.h"
#include "platform/sim/sim_machine.h"
#include "program_state.h"
#include "support/linux_sysfs.h"
#include "support/test_support.h"

namespace {

using txptest::FakeSysfs;
using txptest::ReadFile;

const char* const kLinuxSettings[] = {"TXP_LINUX_SYSFS",     "TXP_LINUX_PCI_DUMP",
                                      "TXP_LINUX_PORTS",     "TXP_LINUX_LOCK_DIR",
                                      "TXP_LINUX_LOCK_WAIT", "TXP_LINUX_ALLOW_BOUND"};

struct SysfsDevice {
  std::string address;
  uint64_t start;
};

// The default simulated machine's adapters as sysfs shows them.
const std::vector<SysfsDevice> kDefaultMachine = {{"0000:01:00.0", 0x300}, {"0000:02:00.0", 0x400}};

class LinuxPlatform : public testing::Test {
 protected:
  LinuxPlatform() : sysfs_(dir_.path() / "sys") {
    ResetProgramState();
    setenv("TXP_PLATFORM", "linux", 1);
    setenv("TXP_LINUX_SYSFS", sysfs_.root().c_str(), 1);
    setenv("TXP_LINUX_PORTS", ("sim:" + (dir_.path() / "txpsim").string()).c_str(), 1);
    setenv("TXP_LINUX_LOCK_DIR", dir_.path().c_str(), 1);
    setenv("TXP_LINUX_LOCK_WAIT", "0", 1);
    unsetenv("TXP_TRACE");
    UseDump("default_machine.dump", kDefaultMachine);
  }
  ~LinuxPlatform() override {
    PlatformClose();
    ResetProgramState();
    for (const char* name : kLinuxSettings) {
      unsetenv(name);
    }
    unsetenv("TXP_PLATFORM");
    unsetenv("TXP_TRACE");
  }

  void UseDump(const std::string& dump, const std::vector<SysfsDevice>& devices) {
    setenv("TXP_LINUX_PCI_DUMP", txptest::LinuxTestDump(dump).c_str(), 1);
    for (const SysfsDevice& device : devices) {
      sysfs_.AddDevice(device.address, device.start, device.start + 0xFF);
    }
  }
  std::string DeviceDir(const std::string& address) const {
    return sysfs_.DeviceDir(address).string();
  }

  txptest::TempDir dir_;
  FakeSysfs sysfs_;
};

struct Discovered {
  int result;
  std::string out;
  std::string err;
  std::vector<AdapterRecord> table;
};

Discovered Discover() {
  Discovered discovered;
  testing::internal::CaptureStderr();
  {
    txptest::OutputCapture out;
    discovered.result = DiscoverAdapters();
    discovered.out = out.Take();
  }
  discovered.err = testing::internal::GetCapturedStderr();
  discovered.table.assign(AdapterTable, AdapterTable + AdapterCount);
  return discovered;
}

bool SameRecords(const std::vector<AdapterRecord>& expected,
                 const std::vector<AdapterRecord>& got) {
  return expected.size() == got.size() &&
         std::equal(expected.begin(), expected.end(), got.begin(),
                    [](const auto& a, const auto& b) {
                      return a.busNumber == b.busNumber && a.deviceFunction == b.deviceFunction &&
                             a.ioBase == b.ioBase && a.generation == b.generation;
                    });
}

TEST_F(LinuxPlatform, DiscoveryFindsTheAdaptersOfTheDump) {
  struct Case {
    std::string dump;
    std::vector<SysfsDevice> sysfs;
    int result;
    std::string out;
    std::string err;  // <dev> stands for the first device's sysfs directory
    std::vector<AdapterRecord> table;
  };
  const std::string notFound = "Norvex TXP4xxx adapter not found.\n";
  const std::string noBase = "Error getting adapter base address\n";
  const Case cases[] = {
      {"default_machine.dump",
       kDefaultMachine,
       DISCOVERY_OK,
       "",
       "",
       {{1, 0x00, 0x300, GENERATION_1}, {2, 0x00, 0x400, GENERATION_2}}},
      {"empty_bus.dump", {}, DISCOVERY_FAILED, notFound, "", {}},
      {"several_adapters.dump",
       {{"0000:03:00.0", 0x300},
        {"0000:03:00.1", 0x400},
        {"0000:04:00.0", 0x600},
        {"0000:05:00.0", 0x500},
        {"0001:01:00.0", 0x700}},
       DISCOVERY_OK,
       "",
       "txpflash: 0001:03:00.0 is left out: a device of another PCI domain has the same bus, "
       "device and function numbers, and the PCI BIOS calls name devices by those alone\n",
       {{3, 0x00, 0x300, GENERATION_1},
        {3, 0x01, 0x400, GENERATION_1},
        {5, 0x00, 0x500, GENERATION_1},
        {1, 0x00, 0x700, GENERATION_1},
        {4, 0x00, 0x600, GENERATION_2}}},
      {"subsystem_ffff.dump",
       kDefaultMachine,
       DISCOVERY_OK,
       "",
       "",
       {{2, 0x00, 0x400, GENERATION_1}}},
      {"truncated.dump",
       kDefaultMachine,
       DISCOVERY_OK,
       "",
       "txpflash: cannot read PCI configuration of 0000:02:00.0 offset 0x2E\n",
       {{1, 0x00, 0x300, GENERATION_1}}},
      {"io_decoding_off.dump",
       kDefaultMachine,
       DISCOVERY_FAILED,
       noBase,
       "txpflash: 0000:01:00.0: I/O decoding is off in the command register (0x0000); enable "
       "the device first: echo 1 > <dev>/enable\n",
       {{1, 0x00, 0, GENERATION_1}}},
      {"memory_bar0.dump",
       kDefaultMachine,
       DISCOVERY_FAILED,
       noBase,
       "txpflash: 0000:01:00.0: BAR0 (0xFEB03000) is a memory BAR, not an I/O window; this is "
       "no TXP4xxx register window\n",
       {{1, 0x00, 0, GENERATION_1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dump);
    ResetProgramState();
    std::filesystem::remove_all(sysfs_.root() / "bus" / "pci" / "devices");
    UseDump(c.dump, c.sysfs);
    Discovered discovered = Discover();
    std::string err = c.err;
    if (size_t at = err.find("<dev>"); std::string::npos != at) {
      err.replace(at, 5, DeviceDir("0000:01:00.0"));
    }
    EXPECT_EQ(c.result, discovered.result);
    EXPECT_EQ(c.out, discovered.out);
    EXPECT_EQ(err, discovered.err);
    EXPECT_TRUE(SameRecords(c.table, discovered.table));
    PlatformClose();
  }
}

const std::string kDefinitions =
    "; test layout\r\n"
    "Signature \"4\" = adapter signature\r\n"
    "Version - 65535 =\r\n"
    "Host ID - 15 =\r\n"
    "Flags - 15 =\r\n";
const std::string kValues =
    "; test values\r\n"
    "Signature = \"TXP \"\r\n"
    "Version = 1\r\n"
    "Host ID = 7\r\n"
    "Flags = 10\r\n";

struct JobRun {
  int exitStatus = -1;
  std::string out;
  std::string err;
  std::string trace;
  std::string nvram0;
  std::string nvram1;
  std::string saveFile;
};

// One run of the program in its own directory holding the NOVRAM files and a
// fresh default machine, as a user starts it there.
JobRun RunJob(const std::filesystem::path& dir, std::vector<std::string> args,
              const std::string& input) {
  std::filesystem::create_directories(dir);
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  for (const char* name : {"nvramfc.def", "nvram46.def"}) {
    txptest::WriteFile(name, kDefinitions);
  }
  for (const char* name : {"nvramfc.dat", "nvram46.dat"}) {
    txptest::WriteFile(name, kValues);
  }
  setenv("TXP_SIM_DIR", (dir / "txpsim").c_str(), 1);
  setenv("TXP_TRACE", (dir / "trace").c_str(), 1);
  txptest::SetConsoleInput(input);
  ResetProgramState();
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  JobRun run;
  testing::internal::CaptureStderr();
  {
    txptest::OutputCapture out;
    run.exitStatus = RunUtility(static_cast<int>(argv.size()), argv.data());
    run.out = out.Take();
  }
  run.err = testing::internal::GetCapturedStderr();
  PlatformClose();
  run.trace = ReadFile("trace");
  run.nvram0 = ReadFile("txpsim/adapter0.nvram");
  run.nvram1 = ReadFile("txpsim/adapter1.nvram");
  run.saveFile = ReadFile("nx46nvrm.sav");
  std::filesystem::current_path(previous);
  return run;
}

std::string WithoutPlatformLine(std::string out) {
  const std::string title = "Version 1.05\n";
  size_t start = out.find(title);
  if (std::string::npos != start) {
    start += title.size();
    out.erase(start, out.find('\n', start) - start);
  }
  return out;
}

// The same program above the boundary gives the same output and drives the
// chips with the same calls, whichever backend answers them.
TEST_F(LinuxPlatform, RunsAJobExactlyAsOnTheSimulatedPc) {
  struct Job {
    std::vector<std::string> args;
    std::string input;
  };
  const Job jobs[] = {
      {{"/L"}, ""}, {{"/D", "400"}, ""}, {{}, "300\ns\n"}, {{}, "400\nv\n"}, {{"/W", "400"}, ""},
  };
  int number = 0;
  for (const Job& job : jobs) {
    SCOPED_TRACE(number);
    std::filesystem::path jobDir = dir_.path() / std::to_string(number++);
    setenv("TXP_PLATFORM", "sim", 1);
    JobRun simulated = RunJob(jobDir / "sim", job.args, job.input);
    setenv("TXP_PLATFORM", "linux", 1);
    setenv("TXP_LINUX_PORTS", ("sim:" + (jobDir / "linux" / "txpsim").string()).c_str(), 1);
    JobRun linux = RunJob(jobDir / "linux", job.args, job.input);
    EXPECT_NE(std::string::npos, linux.out.find("Version 1.05\nLinux PC, PCI dump file "));
    EXPECT_EQ(simulated.exitStatus, linux.exitStatus);
    EXPECT_EQ(WithoutPlatformLine(simulated.out), WithoutPlatformLine(linux.out));
    EXPECT_EQ("", linux.err);
    EXPECT_EQ(simulated.trace, linux.trace);
    EXPECT_EQ(simulated.nvram0, linux.nvram0);
    EXPECT_EQ(simulated.nvram1, linux.nvram1);
    EXPECT_EQ(simulated.saveFile, linux.saveFile);
  }
}

std::unique_ptr<txp::Backend> OpenBackend() {
  std::string error;
  std::unique_ptr<txp::Backend> backend = txp::OpenLinuxBackend(
      [](const std::string& dir, std::string*) { return txpsim::SimMachine::Open(dir); }, &error);
  EXPECT_EQ("", error);
  return backend;
}

// REG_CONTROL is a plain register: what is written there reads back, while
// a port that is not reached reads 0xFFFF.
constexpr uint16_t REG_CONTROL_OFFSET = 0x06;

TEST_F(LinuxPlatform, PortsOfAnAdapterThatFailsACheckAreNeverReached) {
  sysfs_.BindDriver("0000:02:00.0", "txp4");
  std::unique_ptr<txp::Backend> backend = OpenBackend();
  ASSERT_NE(nullptr, backend);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(backend->ReadConfigWord(1, 0x00, 0x10).carry);
  txp::PciConfigAnswer bound = backend->ReadConfigWord(2, 0x00, 0x10);
  backend->PortWrite16(0x300 + REG_CONTROL_OFFSET, 2);
  backend->PortWrite16(0x400 + REG_CONTROL_OFFSET, 2);
  uint16_t checked = backend->PortRead16(0x300 + REG_CONTROL_OFFSET);
  uint16_t refused = backend->PortRead16(0x400 + REG_CONTROL_OFFSET);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(bound.carry);
  EXPECT_EQ(0x81, bound.returnCode);
  EXPECT_EQ(2, checked);
  EXPECT_EQ(0xFFFF, refused);
  std::string dev = DeviceDir("0000:02:00.0");
  EXPECT_EQ(
      "txpflash: 0000:02:00.0 is bound to the kernel driver txp4, which drives the same "
      "registers; unbind it first: echo 0000:02:00.0 > " +
          dev +
          "/driver/unbind (or set "
          "TXP_LINUX_ALLOW_BOUND=1, at your own risk)\n"
          "txpflash: write to port 0x0406 refused: it lies outside every adapter window\n"
          "txpflash: read of port 0x0406 refused: it lies outside every adapter window\n",
      err);
}

TEST_F(LinuxPlatform, BoundAdapterIsTakenWhenAllowed) {
  sysfs_.BindDriver("0000:02:00.0", "txp4");
  setenv("TXP_LINUX_ALLOW_BOUND", "1", 1);
  Discovered discovered = Discover();
  EXPECT_EQ(DISCOVERY_OK, discovered.result);
  EXPECT_EQ(
      "txpflash: 0000:02:00.0 is bound to the kernel driver txp4; going on because "
      "TXP_LINUX_ALLOW_BOUND=1\n",
      discovered.err);
}

TEST_F(LinuxPlatform, AdapterInUseByAnotherProgramIsRefused) {
  std::string error;
  auto held = txplinux::AdapterLock::Acquire(dir_.path(), "0000:02:00.0", false, &error);
  ASSERT_NE(nullptr, held) << error;
  Discovered discovered = Discover();
  EXPECT_EQ(DISCOVERY_FAILED, discovered.result);
  EXPECT_EQ("Error getting adapter base address\n", discovered.out);
  EXPECT_EQ("txpflash: 0000:02:00.0 is in use by process " + std::to_string(getpid()) + " (lock " +
                txplinux::AdapterLock::FileFor(dir_.path(), "0000:02:00.0") + ")\n",
            discovered.err);
}

// The real port path on the fake tree: resource0 is a plain file there, and
// an access lands in it at its offset from the window's base.
TEST_F(LinuxPlatform, ResourceFileCarriesTheAccessesUnlessTheKernelIsLockedDown) {
  setenv("TXP_LINUX_PORTS", "resource", 1);
  std::unique_ptr<txp::Backend> backend = OpenBackend();
  ASSERT_NE(nullptr, backend);
  ASSERT_FALSE(backend->ReadConfigWord(2, 0x00, 0x10).carry);
  backend->PortWrite16(0x40E, 0xA55A);
  std::string ports = ReadFile(sysfs_.DeviceDir("0000:02:00.0") / "resource0");
  EXPECT_EQ('\x5A', ports[0x0E]);
  EXPECT_EQ('\xA5', ports[0x0F]);
  EXPECT_EQ(0xA55A, backend->PortRead16(0x40E));

  sysfs_.SetLockdown("none [integrity] confidentiality");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(backend->ReadConfigWord(1, 0x00, 0x10).carry);
  EXPECT_EQ(
      "txpflash: the kernel is locked down (integrity), which forbids port I/O from "
      "programs; boot without lockdown (Secure Boot enforces it) to program adapters\n",
      testing::internal::GetCapturedStderr());
}

TEST_F(LinuxPlatform, UnusableSettingsEndTheRunWithOneLine) {
  struct Case {
    const char* name;
    std::string value;
    std::string message;
  };
  std::string noMachine = (dir_.path() / "empty").string();
  std::filesystem::create_directory(noMachine);
  const Case cases[] = {
      {"TXP_LINUX_PORTS", "port",
       "TXP_LINUX_PORTS: unknown method \"port\" (known: auto, resource, ioperm, sim:<machine "
       "dir>)"},
      {"TXP_LINUX_PORTS", "sim:",
       "TXP_LINUX_PORTS: unknown method \"sim:\" (known: auto, "
       "resource, ioperm, sim:<machine dir>)"},
      {"TXP_LINUX_ALLOW_BOUND", "yes", "TXP_LINUX_ALLOW_BOUND: \"yes\" is neither 0 nor 1"},
      {"TXP_LINUX_LOCK_WAIT", "2", "TXP_LINUX_LOCK_WAIT: \"2\" is neither 0 nor 1"},
      {"TXP_LINUX_PORTS", "sim:" + noMachine, noMachine + ": holds no machine.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setenv(c.name, c.value.c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(PlatformOpen());
    EXPECT_EQ(c.message + "\n", testing::internal::GetCapturedStderr());
    unsetenv(c.name);
  }
}

TEST_F(LinuxPlatform, BannerLineNamesTheSources) {
  std::string dump = txptest::LinuxTestDump("default_machine.dump").string();
  std::string machine = (dir_.path() / "txpsim").string();
  EXPECT_EQ("Linux PC, PCI dump file " + dump + ", ports of simulated machine " + machine,
            std::string(PlatformDescription()));
  for (const char* name : kLinuxSettings) {
    unsetenv(name);
  }
  EXPECT_EQ("Linux PC, PCI bus through /sys, ports through sysfs resource0 (ioperm fallback)",
            std::string(PlatformDescription()));
  setenv("TXP_LINUX_PORTS", "ioperm", 1);
  EXPECT_EQ("Linux PC, PCI bus through /sys, ports through ioperm",
            std::string(PlatformDescription()));
}

}  // namespace
