// The checks an adapter passes before its ports are touched, against a fake
// sysfs tree.
#include "platform/linux/sysfs_checks.h"

#include <gtest/gtest.h>

#include <string>

#include "support/linux_sysfs.h"
#include "support/test_support.h"

namespace {

using txplinux::AdapterConfig;
using txplinux::CheckAdapter;
using txplinux::IoWindow;
using txptest::FakeSysfs;

constexpr uint64_t MEMORY_WINDOW_FLAGS = 0x40200;
const char* const kAdapter = "0000:01:00.0";

struct SysfsSetup {
  uint64_t start = 0x300;
  uint64_t end = 0x3FF;
  uint64_t flags = FakeSysfs::IO_WINDOW_FLAGS;
  bool present = true;
  std::string driver;
};

SysfsSetup Window(uint64_t start, uint64_t end, uint64_t flags = FakeSysfs::IO_WINDOW_FLAGS) {
  SysfsSetup setup;
  setup.start = start;
  setup.end = end;
  setup.flags = flags;
  return setup;
}

SysfsSetup NoDevice() {
  SysfsSetup setup;
  setup.present = false;
  return setup;
}

SysfsSetup BoundTo(const std::string& driver) {
  SysfsSetup setup;
  setup.driver = driver;
  return setup;
}

struct Case {
  const char* what;
  uint32_t bar0;
  uint16_t command;
  SysfsSetup sysfs;
  std::string error;  // with <dev> for the device's sysfs directory; empty: passes
};

std::string WithDeviceDir(std::string text, const std::string& deviceDir) {
  const std::string mark = "<dev>";
  for (size_t at = text.find(mark); std::string::npos != at; at = text.find(mark)) {
    text.replace(at, mark.size(), deviceDir);
  }
  return text;
}

TEST(SysfsChecks, AdapterPassesOnlyWithASoundWindowOfItsOwn) {
  const Case cases[] = {
      {"sound", 0x0301, 0x0001, {}, ""},
      {"just long enough", 0x0301, 0x0007, Window(0x300, 0x3C1), ""},
      {"memory BAR0",
       0xFEB03000,
       0x0002,
       {},
       "0000:01:00.0: BAR0 (0xFEB03000) is a memory BAR, not an I/O window; this is no TXP4xxx "
       "register window"},
      {"kernel assigned elsewhere", 0x0301, 0x0001, Window(0x400, 0x4FF),
       "0000:01:00.0: BAR0 holds I/O address 0x0300 but the kernel has 0x0400-0x04FF for it; "
       "the card is not set up as the kernel assigned it"},
      {"kernel window is memory", 0x0301, 0x0001, Window(0x300, 0x3FF, MEMORY_WINDOW_FLAGS),
       "0000:01:00.0: the kernel has no I/O window for BAR0 (<dev>/resource)"},
      {"unassigned", 0x0301, 0x0001, Window(0, 0, 0),
       "0000:01:00.0: the kernel has no I/O window for BAR0 (<dev>/resource)"},
      {"no such device in sysfs", 0x0301, 0x0001, NoDevice(), "cannot read <dev>/resource"},
      {"too short", 0x0301, 0x0001, Window(0x300, 0x37F),
       "0000:01:00.0: the I/O window 0x0300-0x037F is 128 ports long; the adapter's registers "
       "need 194"},
      {"one port short", 0x0301, 0x0001, Window(0x300, 0x3C0),
       "0000:01:00.0: the I/O window 0x0300-0x03C0 is 193 ports long; the adapter's registers "
       "need 194"},
      {"off a 256-port boundary", 0x0341, 0x0001, Window(0x340, 0x43F),
       "0000:01:00.0: the I/O window 0x0340-0x043F does not start on a 256-port boundary, so "
       "BAR0's bits 8-15 do not give its base"},
      {"beyond 16-bit ports", 0x10001, 0x0001, Window(0x10000, 0x100FF),
       "0000:01:00.0: the I/O window 0x10000-0x100FF lies beyond the 16-bit ports"},
      {"decoding off",
       0x0301,
       0x0000,
       {},
       "0000:01:00.0: I/O decoding is off in the command register (0x0000); enable the device "
       "first: echo 1 > <dev>/enable"},
      {"driver bound", 0x0301, 0x0001, BoundTo("txp4"),
       "0000:01:00.0 is bound to the kernel driver txp4, which drives the same registers; "
       "unbind it first: echo 0000:01:00.0 > <dev>/driver/unbind (or set "
       "TXP_LINUX_ALLOW_BOUND=1, at your own risk)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    txptest::TempDir dir;
    FakeSysfs sysfs(dir.path() / "sys");
    if (c.sysfs.present) {
      sysfs.AddDevice(kAdapter, c.sysfs.start, c.sysfs.end, c.sysfs.flags);
    }
    if (!c.sysfs.driver.empty()) {
      sysfs.BindDriver(kAdapter, c.sysfs.driver);
    }
    AdapterConfig config{{0, 1, 0, 0}, c.bar0, c.command};
    std::string error;
    std::optional<IoWindow> window = CheckAdapter(sysfs.root(), config, false, &error);
    EXPECT_EQ(WithDeviceDir(c.error, sysfs.DeviceDir(kAdapter).string()), error);
    ASSERT_EQ(c.error.empty(), window.has_value());
    if (window) {
      EXPECT_EQ(c.sysfs.start, window->first);
      EXPECT_EQ(c.sysfs.end, window->last);
    }
  }
}

TEST(SysfsChecks, BoundDriverIsAllowedOnlyOnRequestAndThenNoted) {
  txptest::TempDir dir;
  FakeSysfs sysfs(dir.path() / "sys");
  sysfs.AddDevice(kAdapter, 0x300, 0x3FF);
  sysfs.BindDriver(kAdapter, "txp4");
  AdapterConfig config{{0, 1, 0, 0}, 0x0301, 0x0001};
  std::string error;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(CheckAdapter(sysfs.root(), config, true, &error));
  EXPECT_EQ(
      "txpflash: 0000:01:00.0 is bound to the kernel driver txp4; going on because "
      "TXP_LINUX_ALLOW_BOUND=1\n",
      testing::internal::GetCapturedStderr());
  EXPECT_EQ("", error);
}

TEST(SysfsChecks, LockdownForbidsPortIoUnlessNone) {
  txptest::TempDir dir;
  FakeSysfs sysfs(dir.path() / "sys");
  EXPECT_FALSE(txplinux::LockdownForbiddingPortIo(sysfs.root()));
  sysfs.SetLockdown("[none] integrity confidentiality");
  EXPECT_FALSE(txplinux::LockdownForbiddingPortIo(sysfs.root()));
  sysfs.SetLockdown("none [integrity] confidentiality");
  EXPECT_EQ("integrity", txplinux::LockdownForbiddingPortIo(sysfs.root()));
  sysfs.SetLockdown("none integrity [confidentiality]");
  EXPECT_EQ("confidentiality", txplinux::LockdownForbiddingPortIo(sysfs.root()));
}

}  // namespace
