// The Linux backend under the program: discovery from libpci dump files, the
// checks against a fake sysfs tree, and the main flow with the ports routed to
// a simulated machine's register windows.
#include "platform/linux/linux_backend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "adapter/discovery.h"
#include "adapter/platform.h"
#include "adapter/platform_seam.h"
#include "common/version.h"
#include "control/main_flow.h"
#include "flash/flash_chip.h"
#include "platform/sim/sim_machine.h"
#include "program_state.h"
#include "support/in_process_run.h"
#include "support/linux_sysfs.h"
#include "support/test_support.h"

namespace {

using txptest::CapturedRun;
using txptest::FakeSysfs;
using txptest::ReadFile;
using txptest::RunCaptured;

const char* const LINUX_SETTINGS[] = {"TXP_LINUX_SYSFS", "TXP_LINUX_PCI_DUMP", "TXP_LINUX_PORTS",
                                      "TXP_LINUX_LOCK_WAIT", "TXP_LINUX_ALLOW_BOUND", "TXP_LINUX_TEST"};

struct SysfsDevice {
  std::string address;
  uint64_t start;
};

// The default simulated machine's adapters as sysfs shows them.
const std::vector<SysfsDevice> DEFAULT_MACHINE = {{"0000:01:00.0", 0x300}, {"0000:02:00.0", 0x400}};

class LinuxPlatform : public testing::Test {
 protected:
  LinuxPlatform() : sysfs_(dir_.path() / "sys") {
    ResetProgramState();
    setenv("TXP_PLATFORM", "linux", 1);
    setenv("TXP_LINUX_SYSFS", sysfs_.root().c_str(), 1);
    setenv("TXP_LINUX_PORTS", ("sim:" + (dir_.path() / "txpsim").string()).c_str(), 1);
    setenv("TXP_LINUX_LOCK_WAIT", "0", 1);
    setenv("TXP_LINUX_TEST", "1", 1);
    unsetenv("TXP_TRACE");
    UseDump("default_machine.dump", DEFAULT_MACHINE);
  }
  ~LinuxPlatform() override {
    PlatformClose();
    txp::InstallPlatformBackend(nullptr, nullptr);
    ResetProgramState();
    for (const char* name : LINUX_SETTINGS) {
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
  // The fake tree as the test started with it: the default machine's devices,
  // unchanged.
  void RenewSysfs() {
    std::filesystem::remove_all(sysfs_.root() / "bus");
    UseDump("default_machine.dump", DEFAULT_MACHINE);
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
  txptest::ConfigurePlatformFromEnvironment();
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
    std::string err;
    std::vector<AdapterRecord> table;
  };
  const std::string notFound = "Norvex TXP4xxx adapter not found.\n";
  const std::string noBase = "Error getting adapter base address\n";
  const Case cases[] = {
      {"default_machine.dump",
       DEFAULT_MACHINE,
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
       DEFAULT_MACHINE,
       DISCOVERY_OK,
       "",
       "",
       {{2, 0x00, 0x400, GENERATION_1}}},
      {"truncated.dump",
       DEFAULT_MACHINE,
       DISCOVERY_OK,
       "",
       "txpflash: cannot read PCI configuration of 0000:02:00.0 offset 0x2E\n",
       {{1, 0x00, 0x300, GENERATION_1}}},
      // Discovery reads configuration space alone: what the checks make of
      // these is seen when the program works on the adapter.
      {"io_decoding_off.dump",
       DEFAULT_MACHINE,
       DISCOVERY_OK,
       "",
       "",
       {{1, 0x00, 0x300, GENERATION_1}}},
      {"memory_bar0.dump",
       DEFAULT_MACHINE,
       DISCOVERY_OK,
       "",
       "",
       {{1, 0x00, 0x3000, GENERATION_1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dump);
    ResetProgramState();
    std::filesystem::remove_all(sysfs_.root() / "bus" / "pci" / "devices");
    UseDump(c.dump, c.sysfs);
    Discovered discovered = Discover();
    EXPECT_EQ(c.result, discovered.result);
    EXPECT_EQ(c.out, discovered.out);
    EXPECT_EQ(c.err, discovered.err);
    EXPECT_TRUE(SameRecords(c.table, discovered.table));
    PlatformClose();
  }
}

const std::string DEFINITIONS =
    "; test layout\r\n"
    "Signature \"4\" = adapter signature\r\n"
    "Version - 65535 =\r\n"
    "Host ID - 15 =\r\n"
    "Flags - 15 =\r\n";
const std::string VALUES =
    "; test values\r\n"
    "Signature = \"TXP \"\r\n"
    "Version = 1\r\n"
    "Host ID = 7\r\n"
    "Flags = 10\r\n";

struct JobRun : CapturedRun {
  explicit JobRun(CapturedRun printed) : CapturedRun(std::move(printed)) {}
  std::string trace;
  std::string nvram0;
  std::string nvram1;
  std::string flash0;
  std::string saveFile;
};

// The files a job reads, in the directory it runs in.
void WriteJobFiles() {
  for (const char* name : {"nvramfc.def", "nvram46.def"}) {
    txptest::WriteFile(name, DEFINITIONS);
  }
  for (const char* name : {"nvramfc.dat", "nvram46.dat"}) {
    txptest::WriteFile(name, VALUES);
  }
  std::vector<uint8_t> image(0x20000);
  for (size_t at = 0; at < image.size(); ++at) {
    image[at] = static_cast<uint8_t>(at * 7 + (at >> 8));
  }
  txptest::WriteBytes("nx45rom.bin", image);
}

// One run of the program in its own directory holding the job's files and a
// fresh default machine, as a user starts it there. before runs once the
// files are in place, before the program starts.
JobRun RunJob(const std::filesystem::path& dir, std::vector<std::string> args,
              const std::string& input, const std::function<void()>& before = nullptr) {
  std::filesystem::create_directories(dir);
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  WriteJobFiles();
  setenv("TXP_SIM_DIR", (dir / "txpsim").c_str(), 1);
  setenv("TXP_LINUX_PORTS", ("sim:" + (dir / "txpsim").string()).c_str(), 1);
  setenv("TXP_TRACE", (dir / "trace").c_str(), 1);
  if (before) {
    before();
  }
  JobRun run(RunCaptured(std::move(args), input));
  run.trace = std::filesystem::exists("trace") ? ReadFile("trace") : "";
  run.nvram0 = ReadFile("txpsim/adapter0.nvram");
  run.nvram1 = ReadFile("txpsim/adapter1.nvram");
  run.flash0 = ReadFile("txpsim/adapter0.flash");
  run.saveFile = std::filesystem::exists("nx46nvrm.sav") ? ReadFile("nx46nvrm.sav") : "";
  std::filesystem::current_path(previous);
  return run;
}

std::string WithoutPlatformLine(std::string out) {
  const std::string title = "Version " TXP_VERSION "\n";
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
      {{"/L"}, ""},        {{"/D", "400"}, ""}, {{}, "300\ns\n"},      {{}, "400\nv\n"},
      {{"/W", "400"}, ""}, {{"/F", "300"}, ""}, {{"/L", "/F"}, "5\n"},
  };
  int number = 0;
  for (const Job& job : jobs) {
    SCOPED_TRACE(number);
    std::filesystem::path jobDir = dir_.path() / std::to_string(number++);
    setenv("TXP_PLATFORM", "sim", 1);
    JobRun simulated = RunJob(jobDir / "sim", job.args, job.input);
    setenv("TXP_PLATFORM", "linux", 1);
    JobRun linux = RunJob(jobDir / "linux", job.args, job.input);
    EXPECT_NE(std::string::npos, linux.out.find("Version " TXP_VERSION "\nLinux PC, PCI dump file "));
    EXPECT_EQ(simulated.exitStatus, linux.exitStatus);
    EXPECT_EQ(WithoutPlatformLine(simulated.out), WithoutPlatformLine(linux.out));
    EXPECT_EQ(txptest::WithoutRunSummary(simulated.err), txptest::WithoutRunSummary(linux.err));
    EXPECT_EQ(simulated.trace, linux.trace);
    EXPECT_EQ(simulated.nvram0, linux.nvram0);
    EXPECT_EQ(simulated.nvram1, linux.nvram1);
    EXPECT_EQ(simulated.flash0, linux.flash0);
    EXPECT_EQ(simulated.saveFile, linux.saveFile);
  }
}

// The chip files of a default machine that nothing has touched.
struct Factory {
  std::string nvram0;
  std::string nvram1;
  std::string flash0;
};

Factory FactoryChips(const std::filesystem::path& dir) {
  txpsim::SimMachine::Open(dir);
  return {ReadFile(dir / "adapter0.nvram"), ReadFile(dir / "adapter1.nvram"),
          ReadFile(dir / "adapter0.flash")};
}

// The checks of the dump's adapter refuse it when the program first works on
// it, before any of its ports is reached.
TEST_F(LinuxPlatform, ChecksOfTheBusRefuseAnAdapterAtItsFirstWork) {
  struct Case {
    std::string dump;
    std::string ioBase;
    std::string refusal;  // <dev> for the device's directory
  };
  const Case cases[] = {
      {"io_decoding_off.dump", "300",
       "0000:01:00.0: I/O decoding is off in the command register (0x0000); enable the device "
       "first: echo 1 > <dev>/enable"},
      {"memory_bar0.dump", "3000",
       "0000:01:00.0: BAR0 (0xFEB03000) is a memory BAR, not an I/O window; this is no TXP4xxx "
       "register window"},
  };
  Factory factory = FactoryChips(dir_.path() / "factory");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dump);
    UseDump(c.dump, DEFAULT_MACHINE);
    JobRun run = RunJob(dir_.path() / c.dump, {"/L", c.ioBase}, "");
    std::string refusal = txptest::ReplaceAll(c.refusal, "<dev>", DeviceDir("0000:01:00.0"));
    EXPECT_EQ(1, run.exitStatus);
    EXPECT_EQ("txpflash: " + refusal + "\n", run.err);
    EXPECT_EQ(std::string::npos, run.trace.find("\nW "));
    EXPECT_EQ(std::string::npos, run.trace.find("\nR "));
    EXPECT_EQ(factory.nvram0, run.nvram0);
  }
}

// Another program holding the adapter: a lock on its resource0 through an
// opening of its own, as a second txpflash takes it.
class HeldElsewhere {
 public:
  explicit HeldElsewhere(const std::filesystem::path& resource0)
      : fd_(open(resource0.c_str(), O_RDWR | O_CLOEXEC)) {
    EXPECT_EQ(0, flock(fd_, LOCK_EX | LOCK_NB));
  }
  ~HeldElsewhere() { close(fd_); }
  HeldElsewhere(const HeldElsewhere&) = delete;
  HeldElsewhere& operator=(const HeldElsewhere&) = delete;

 private:
  int fd_;
};

bool Lockable(const std::filesystem::path& resource0) {
  int fd = open(resource0.c_str(), O_RDWR | O_CLOEXEC);
  bool free = 0 == flock(fd, LOCK_EX | LOCK_NB);
  close(fd);
  return free;
}

std::string OwnProcess() {
  std::string name = ReadFile("/proc/self/comm");
  return "process " + std::to_string(getpid()) + " (" + name.substr(0, name.find('\n')) + ")";
}

// The trace's port accesses inside the 256 ports from base.
size_t PortAccessesFrom(const std::string& trace, uint16_t base) {
  size_t count = 0;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() > 6 && ('R' == line[0] || 'W' == line[0])) {
      unsigned long port = std::stoul(line.substr(2, 4), nullptr, 16);
      count += (port >= base && port < base + 0x100u) ? 1 : 0;
    }
  }
  return count;
}

// Discovery reads configuration space alone: an adapter the run does not
// work on is never locked, checked or opened, so a busy or driver-held card
// stands in nobody's way, and one that is worked on is refused before any of
// its ports is reached, with a line that names it.
TEST_F(LinuxPlatform, OnlyTheAdapterWorkedOnIsTakenAndAnUnsafeOneIsNeverReached) {
  struct Case {
    const char* what;
    std::function<void(FakeSysfs&, std::vector<std::unique_ptr<HeldElsewhere>>&,
                       const std::string&)>
        setUp;            // on the device named
    std::string refusal;  // <dev> for the device's directory
  };
  const Case cases[] = {
      {"bound to a driver",
       [](FakeSysfs& sysfs, auto&, const std::string& address) {
         sysfs.BindDriver(address, "txp4");
       },
       "<name> is bound to the kernel driver txp4, which drives the same registers; unbind it "
       "first: echo <name> > <dev>/driver/unbind"},
      {"in use by another program",
       [](FakeSysfs& sysfs, auto& held, const std::string& address) {
         held.push_back(std::make_unique<HeldElsewhere>(sysfs.DeviceDir(address) / "resource0"));
       },
       "<name> is in use by " + OwnProcess() + " (lock on <dev>/resource0)"},
      {"driver link unreadable",
       [](FakeSysfs& sysfs, auto&, const std::string& address) { sysfs.BreakDriverLink(address); },
       "<name>: cannot read <dev>/driver (Invalid argument), so it is not known whether a kernel "
       "driver holds the adapter; refusing it"},
      {"lock path a symbolic link",
       [](FakeSysfs& sysfs, auto&, const std::string& address) {
         txptest::WriteFile(sysfs.root() / "victim", "someone's file\n");
         sysfs.LinkResource0To(address, sysfs.root() / "victim");
       },
       "<name>: <dev>/resource0 is a symbolic link, not the kernel's file; refusing it"},
      {"device gone",
       [](FakeSysfs& sysfs, auto&, const std::string& address) { sysfs.RemoveDevice(address); },
       "<name>: the device has gone from <dev>"},
      {"window over 256 ports",
       [](FakeSysfs& sysfs, auto&, const std::string& address) {
         uint64_t start = "0000:01:00.0" == address ? 0x300 : 0x400;
         sysfs.AddDevice(address, start, start + 0x1FF);
       },
       "<name>: the I/O window <range> is 512 ports long; a TXP4xxx window is at most 256, so "
       "this is no TXP4xxx register window"},
  };
  struct Target {
    std::string address;
    std::string ioBase;
    uint16_t base;
    std::string range;
  };
  const Target first{"0000:01:00.0", "300", 0x300, "0x0300-0x04FF"};
  const Target second{"0000:02:00.0", "400", 0x400, "0x0400-0x05FF"};
  Factory factory = FactoryChips(dir_.path() / "factory");
  int number = 0;
  for (const Case& c : cases) {
    for (const auto& pair : {std::pair{first, second}, std::pair{second, first}}) {
      const Target& worked = pair.first;
      const Target& other = pair.second;
      SCOPED_TRACE(std::string(c.what) + ", on " + worked.address);
      std::filesystem::path jobDir = dir_.path() / ("job" + std::to_string(number++));
      std::vector<std::unique_ptr<HeldElsewhere>> held;
      // The other adapter is unsafe while this one is worked on: no word of it.
      JobRun fine = RunJob(jobDir / "other", {"/L", worked.ioBase}, "",
                           [&] { c.setUp(sysfs_, held, other.address); });
      EXPECT_EQ(0, fine.exitStatus);
      EXPECT_EQ("", fine.err);
      EXPECT_NE(std::string::npos, fine.out.find("Loaded Successfully"));
      EXPECT_EQ(0u, PortAccessesFrom(fine.trace, other.base));
      held.clear();
      RenewSysfs();

      // This one is unsafe: refused before any of its ports is reached.
      JobRun refused = RunJob(jobDir / "this", {"/L", worked.ioBase}, "",
                              [&] { c.setUp(sysfs_, held, worked.address); });
      std::string refusal = txptest::ReplaceAll(c.refusal, "<dev>", DeviceDir(worked.address));
      refusal = txptest::ReplaceAll(refusal, "<name>", worked.address);
      refusal = txptest::ReplaceAll(refusal, "<range>", worked.range);
      EXPECT_EQ(1, refused.exitStatus);
      EXPECT_EQ("txpflash: " + refusal + "\n", refused.err);
      EXPECT_EQ(std::string::npos, refused.out.find("Loaded Successfully"));
      EXPECT_EQ(0u, PortAccessesFrom(refused.trace, worked.base));
      EXPECT_EQ(factory.nvram0, refused.nvram0);
      EXPECT_EQ(factory.nvram1, refused.nvram1);
      if (std::filesystem::exists(sysfs_.root() / "victim")) {
        EXPECT_EQ("someone's file\n", ReadFile(sysfs_.root() / "victim"));
      }
      held.clear();
      std::filesystem::remove(sysfs_.root() / "victim");
      RenewSysfs();
    }
  }
}

TEST_F(LinuxPlatform, DiscoveryLocksNothing) {
  Discovered discovered = Discover();
  ASSERT_EQ(DISCOVERY_OK, discovered.result);
  EXPECT_TRUE(Lockable(sysfs_.DeviceDir("0000:01:00.0") / "resource0"));
  EXPECT_TRUE(Lockable(sysfs_.DeviceDir("0000:02:00.0") / "resource0"));
}

TEST_F(LinuxPlatform, BoundAdapterIsTakenWhenAllowedWithANote) {
  sysfs_.BindDriver("0000:01:00.0", "txp4");
  setenv("TXP_LINUX_ALLOW_BOUND", "1", 1);
  JobRun run = RunJob(dir_.path() / "job", {"/L", "300"}, "");
  EXPECT_EQ(0, run.exitStatus);
  EXPECT_EQ(
      "txpflash: 0000:01:00.0 is bound to the kernel driver txp4; going on because "
      "TXP_LINUX_ALLOW_BOUND=1\n",
      run.err);
}

// Settings on which the backend is built in the test itself, with the ports
// of the default simulated machine or the fake sysfs tree's resource0 files.
txplinux::LinuxSettings SettingsFor(const FakeSysfs& sysfs, txplinux::PortMethod method) {
  txplinux::LinuxSettings settings;
  settings.sysfsRoot = sysfs.root().string();
  settings.pciDump = txptest::LinuxTestDump("default_machine.dump").string();
  settings.portMethod = method;
  settings.waitForLock = false;
  return settings;
}

// The simulated machine underneath the backend, with something done to the
// fake sysfs tree once a given number of port accesses have reached it: the
// kernel changing the device while the program works on it.
class ChangedAfter : public txp::Backend {
 public:
  ChangedAfter(std::unique_ptr<txp::Backend> machine, int accesses, std::function<void()> change)
      : machine_(std::move(machine)), left_(accesses), change_(std::move(change)) {}
  txp::PciFindAnswer FindDevice(uint16_t deviceId, uint16_t vendorId, uint16_t index) override {
    return machine_->FindDevice(deviceId, vendorId, index);
  }
  txp::PciConfigAnswer ReadConfigWord(uint8_t bus, uint8_t deviceFunction,
                                      uint16_t offset) override {
    return machine_->ReadConfigWord(bus, deviceFunction, offset);
  }
  uint16_t PortRead16(uint16_t port) override {
    uint16_t value = machine_->PortRead16(port);
    Count();
    return value;
  }
  void PortWrite16(uint16_t port, uint16_t value) override {
    machine_->PortWrite16(port, value);
    Count();
  }
  void Delay(uint32_t microseconds) override { machine_->Delay(microseconds); }

 private:
  void Count() {
    if (0 == --left_ && change_) {
      change_();
    }
  }
  std::unique_ptr<txp::Backend> machine_;
  int left_;
  std::function<void()> change_;
};

// A run through a backend built here; the files it changed stay for the test.
CapturedRun RunInstalled(txp::Backend* backend, std::vector<std::string> args) {
  txp::InstallPlatformBackend(backend, "Linux PC, test");
  CapturedRun run = RunCaptured(std::move(args), "");
  txp::InstallPlatformBackend(nullptr, nullptr);
  return run;
}

// The kernel may give the adapter to a driver, or take the device away, at
// any time after discovery: the first work on the adapter and the start of
// each uncut pass see it, and the chips keep what they held.
TEST_F(LinuxPlatform, ChangeAfterDiscoveryStopsTheRunBeforeItsFirstWrite) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int accesses;     // before the change; 0: between discovery and the first access
    bool unbinds;     // the driver is bound, else the device goes
    std::string out;  // what standard output ends with
  };
  const std::string nvramFailed = "\r\nError Loading NOVRAM at Address 0300!!\r\n";
  const Case cases[] = {
      {"driver bound before the NOVRAM write starts", {"/L", "300"}, 0, true, ""},
      {"driver bound while the serial number is read", {"/L", "300"}, 50, true, nvramFailed},
      {"device gone while the serial number is read", {"/L", "300"}, 50, false, nvramFailed},
      {"driver bound before the flash pass", {"/F", "300"}, 2, true, ""},
      {"device gone before the flash pass", {"/F", "300"}, 2, false, ""},
  };
  Factory factory = FactoryChips(dir_.path() / "factory");
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::path jobDir = dir_.path() / ("change" + std::to_string(number++));
    std::filesystem::create_directories(jobDir);
    std::filesystem::current_path(jobDir);
    WriteJobFiles();
    RenewSysfs();
    std::string address = "0000:01:00.0";
    auto change = [&] {
      if (c.unbinds) {
        sysfs_.BindDriver(address, "txp4");
      } else {
        sysfs_.RemoveDevice(address);
      }
    };
    {
      auto machine = std::make_unique<ChangedAfter>(txpsim::SimMachine::Open(jobDir / "txpsim"),
                                                    c.accesses, change);
      std::unique_ptr<txp::Backend> backend = txplinux::MakeLinuxBackend(
          SettingsFor(sysfs_, txplinux::PortMethod::SIM), std::move(machine));
      if (0 == c.accesses) {
        // As the menu waits: discovery is done, the adapter not yet touched.
        txp::InstallPlatformBackend(backend.get(), "Linux PC, test");
        ASSERT_EQ(DISCOVERY_OK, DiscoverAdapters());
        change();
      }
      CapturedRun run = RunInstalled(backend.get(), c.args);
      EXPECT_EQ(1, run.exitStatus);
      std::string reason = c.unbinds
                               ? address +
                                     " is bound to the kernel driver txp4, which drives the same "
                                     "registers; unbind it first: echo " +
                                     address + " > " + DeviceDir(address) + "/driver/unbind"
                               : address + ": the device has gone from " + DeviceDir(address);
      EXPECT_EQ("txpflash: " + reason + "\n", run.err);
      EXPECT_TRUE(run.out.ends_with(c.out)) << run.out;
    }
    EXPECT_EQ(factory.nvram0, ReadFile(jobDir / "txpsim" / "adapter0.nvram"));
    EXPECT_EQ(factory.flash0, ReadFile(jobDir / "txpsim" / "adapter0.flash"));
    std::filesystem::current_path(dir_.path());
  }
}
// REG_CONTROL is a plain register: what is written there reads back, while
// a port that is not reached reads 0xFFFF.
constexpr uint16_t REG_CONTROL_OFFSET = 0x06;

std::unique_ptr<txp::Backend> SimBackend(const FakeSysfs& sysfs,
                                         const std::filesystem::path& machineDir) {
  return txplinux::MakeLinuxBackend(SettingsFor(sysfs, txplinux::PortMethod::SIM),
                                    txpsim::SimMachine::Open(machineDir));
}

// As discovery does: the program takes both adapters' BAR0.
void DiscoverBoth(txp::Backend& backend) {
  EXPECT_FALSE(backend.ReadConfigWord(1, 0x00, 0x10).carry);
  EXPECT_FALSE(backend.ReadConfigWord(2, 0x00, 0x10).carry);
}

// Two programs on one adapter take turns; on two adapters neither waits for
// the other. (The programs here do not wait: a wait would show as a refusal.)
TEST_F(LinuxPlatform, ProgramsSerialiseOnOneAdapterOnly) {
  std::unique_ptr<txp::Backend> first = SimBackend(sysfs_, dir_.path() / "machine1");
  std::unique_ptr<txp::Backend> second = SimBackend(sysfs_, dir_.path() / "machine2");
  DiscoverBoth(*first);
  DiscoverBoth(*second);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(first->CheckAdapter(0x300));
  EXPECT_TRUE(second->CheckAdapter(0x400));
  EXPECT_FALSE(second->CheckAdapter(0x300));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ("txpflash: 0000:01:00.0 is in use by " + OwnProcess() + " (lock on " +
                DeviceDir("0000:01:00.0") + "/resource0)\n",
            err);
  first.reset();
  std::unique_ptr<txp::Backend> third = SimBackend(sysfs_, dir_.path() / "machine3");
  DiscoverBoth(*third);
  EXPECT_TRUE(third->CheckAdapter(0x300));
}

// Each adapter's process in station mode opens the platform after its parent
// ran discovery: the adapter it is sent to is found on the bus by its base.
TEST_F(LinuxPlatform, BackendOpenedAfterDiscoveryFindsItsAdapterOnTheBus) {
  std::unique_ptr<txp::Backend> backend = SimBackend(sysfs_, dir_.path() / "txpsim");
  EXPECT_TRUE(backend->CheckAdapter(0x400));
  backend->PortWrite16(0x400 + REG_CONTROL_OFFSET, 2);
  EXPECT_EQ(2, backend->PortRead16(0x400 + REG_CONTROL_OFFSET));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(backend->CheckAdapter(0x500));
  EXPECT_EQ("txpflash: no adapter was found at I/O address 0x0500\n",
            testing::internal::GetCapturedStderr());
}

// The checks that the kernel can change under a running program run again
// whenever asked; once the adapter fails them nothing more reaches it.
TEST_F(LinuxPlatform, AdapterThatFailsALaterCheckIsReachedNoMore) {
  std::unique_ptr<txp::Backend> backend = SimBackend(sysfs_, dir_.path() / "txpsim");
  DiscoverBoth(*backend);
  backend->PortWrite16(0x300 + REG_CONTROL_OFFSET, 2);
  EXPECT_EQ(2, backend->PortRead16(0x300 + REG_CONTROL_OFFSET));
  EXPECT_TRUE(backend->CheckAdapter(0x300));
  sysfs_.BindDriver("0000:01:00.0", "txp4");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(backend->CheckAdapter(0x300));
  backend->PortWrite16(0x300 + REG_CONTROL_OFFSET, 1);
  EXPECT_EQ(0xFFFF, backend->PortRead16(0x300 + REG_CONTROL_OFFSET));
  EXPECT_FALSE(backend->CheckAdapter(0x300));
  std::string bound =
      "txpflash: 0000:01:00.0 is bound to the kernel driver txp4, which drives "
      "the same registers; unbind it first: echo 0000:01:00.0 > " +
      DeviceDir("0000:01:00.0") + "/driver/unbind\n";
  EXPECT_EQ(bound + bound, testing::internal::GetCapturedStderr());
  // The other adapter is its own.
  backend->PortWrite16(0x400 + REG_CONTROL_OFFSET, 1);
  EXPECT_EQ(1, backend->PortRead16(0x400 + REG_CONTROL_OFFSET));
}

// The real port path on the fake tree: resource0 is a plain file there, and
// an access lands in it at its offset from the window's base.
TEST_F(LinuxPlatform, ResourceFileCarriesTheAccessesUnlessTheKernelIsLockedDown) {
  std::unique_ptr<txp::Backend> backend =
      txplinux::MakeLinuxBackend(SettingsFor(sysfs_, txplinux::PortMethod::RESOURCE), nullptr);
  DiscoverBoth(*backend);
  backend->PortWrite16(0x40E, 0xA55A);
  std::string ports = ReadFile(sysfs_.DeviceDir("0000:02:00.0") / "resource0");
  EXPECT_EQ('\x5A', ports[0x0E]);
  EXPECT_EQ('\xA5', ports[0x0F]);
  EXPECT_EQ(0xA55A, backend->PortRead16(0x40E));

  sysfs_.SetLockdown("none [integrity] confidentiality");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(backend->CheckAdapter(0x300));
  EXPECT_EQ(
      "txpflash: the kernel is locked down (integrity), which forbids port I/O from "
      "programs; boot without lockdown (Secure Boot enforces it) to program adapters\n",
      testing::internal::GetCapturedStderr());
}

// A missing resource0 means the device went or has no window: an error for
// every method, never a reason to reach its old ports by ioperm.
TEST_F(LinuxPlatform, MissingResource0IsAnErrorForEveryPortMethod) {
  for (txplinux::PortMethod method :
       {txplinux::PortMethod::AUTO, txplinux::PortMethod::RESOURCE, txplinux::PortMethod::IOPERM}) {
    SCOPED_TRACE(static_cast<int>(method));
    sysfs_.AddDevice("0000:01:00.0", 0x300, 0x3FF);
    std::filesystem::remove(sysfs_.DeviceDir("0000:01:00.0") / "resource0");
    std::unique_ptr<txp::Backend> backend =
        txplinux::MakeLinuxBackend(SettingsFor(sysfs_, method), nullptr);
    DiscoverBoth(*backend);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(backend->CheckAdapter(0x300));
    EXPECT_EQ(0xFFFF, backend->PortRead16(0x300 + REG_CONTROL_OFFSET));
    EXPECT_EQ("txpflash: 0000:01:00.0: " + DeviceDir("0000:01:00.0") +
                  "/resource0 is missing, so the adapter's window cannot be reached: the device "
                  "has gone or the kernel has not set up BAR0\n",
              testing::internal::GetCapturedStderr());
  }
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
    txptest::ConfigurePlatformFromEnvironment();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(PlatformOpen());
    EXPECT_EQ(c.message + "\n", testing::internal::GetCapturedStderr());
    unsetenv(c.name);
  }
}

// The settings that make the backend believe in another machine would, with
// real ports, aim a run at files or devices of the caller's choosing.
TEST_F(LinuxPlatform, TestSettingsAreRefusedWithARealPortMethod) {
  for (const char* method : {"auto", "resource", "ioperm"}) {
    for (const char* name : {"TXP_LINUX_SYSFS", "TXP_LINUX_PCI_DUMP", "TXP_LINUX_ALLOW_BOUND"}) {
      SCOPED_TRACE(std::string(method) + " " + name);
      for (const char* setting : LINUX_SETTINGS) {
        unsetenv(setting);
      }
      setenv("TXP_LINUX_PORTS", method, 1);
      setenv(name, "TXP_LINUX_ALLOW_BOUND" == std::string(name) ? "1" : dir_.path().c_str(), 1);
      txptest::ConfigurePlatformFromEnvironment();
      testing::internal::CaptureStderr();
      EXPECT_FALSE(PlatformOpen());
      EXPECT_EQ(std::string(name) +
                    ": a test setting, which works only with TXP_LINUX_PORTS=sim:<machine dir>; "
                    "unset it to drive real adapters\n",
                testing::internal::GetCapturedStderr());
    }
  }
}

// A slow but good sector erase outlasts the poll's read count on real
// hardware: there the poll also goes on for its least time, and the chip's
// DQ5 still ends it at once.
TEST_F(LinuxPlatform, FlashPollLastsItsLeastTimeUnlessTheChipGivesUp) {
  struct Case {
    const char* what;
    const char* faults;
    uint32_t minimumMilliseconds;
    int expected;
    bool tookTheLeastTime;
  };
  const Case cases[] = {
      {"done one read after the count", R"({"flash_busy_reads": 1600000})", 30000, FLASH_OK, false},
      {"never done", R"({"flash_never_ready": true})", 300, FLASH_POLL_FAILED, true},
      {"DQ5 set", R"({"flash_program_fail": ["0x100"]})", 30000, FLASH_POLL_FAILED, false},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::path machineDir = dir_.path() / ("poll" + std::to_string(number++));
    std::filesystem::create_directories(machineDir);
    txptest::WriteFile(machineDir / "machine.json", std::string(R"({"format": 1, "pci_bios": true,
      "devices": [{"name": "adapter0", "generation": 1, "bus": 1, "slot": 0, "function": 0,
                   "bar0": "0x0301", "subsystem_id": "0x0001", "flash_device_code": "0x20",
                   "nvram_file": "adapter0.nvram", "flash_file": "adapter0.flash",
                   "faults": )") + c.faults + "}]}");
    txplinux::LinuxSettings settings = SettingsFor(sysfs_, txplinux::PortMethod::SIM);
    settings.minimumPollMilliseconds = c.minimumMilliseconds;
    std::unique_ptr<txp::Backend> backend =
        txplinux::MakeLinuxBackend(settings, txpsim::SimMachine::Open(machineDir));
    txp::InstallPlatformBackend(backend.get(), "Linux PC, test");
    ResetProgramState();
    ASSERT_TRUE(PlatformOpen());
    DiscoverBoth(*backend);
    IoBase = 0x300;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(c.expected, FlashProgramByte(0x00100, 0x00));
    auto took = std::chrono::steady_clock::now() - started;
    if (c.tookTheLeastTime) {
      EXPECT_GE(took, std::chrono::milliseconds(c.minimumMilliseconds));
    } else {
      EXPECT_LT(took, std::chrono::milliseconds(c.minimumMilliseconds));
    }
    PlatformClose();
    txp::InstallPlatformBackend(nullptr, nullptr);
  }
}

TEST_F(LinuxPlatform, BannerLineNamesTheSources) {
  std::string dump = txptest::LinuxTestDump("default_machine.dump").string();
  std::string machine = (dir_.path() / "txpsim").string();
  txptest::ConfigurePlatformFromEnvironment();
  EXPECT_EQ("Linux PC, PCI dump file " + dump + ", ports of simulated machine " + machine,
            std::string(PlatformDescription()));
  for (const char* name : LINUX_SETTINGS) {
    unsetenv(name);
  }
  txptest::ConfigurePlatformFromEnvironment();
  EXPECT_EQ("Linux PC, PCI bus through /sys, ports through sysfs resource0 (ioperm fallback)",
            std::string(PlatformDescription()));
  setenv("TXP_LINUX_PORTS", "ioperm", 1);
  txptest::ConfigurePlatformFromEnvironment();
  EXPECT_EQ("Linux PC, PCI bus through /sys, ports through ioperm",
            std::string(PlatformDescription()));
}

}  // namespace
