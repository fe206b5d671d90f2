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
using txplinux::CheckedAdapter;
using txplinux::SysfsDevice;
using txptest::FakeSysfs;

// Builds a fake sysfs tree for one device and runs the adapter checks on it. The main test takes
// each case of a table, lays out the tree its SysfsSetup describes, opens the device and passes it
// to CheckAdapter with the case's BAR0 and command values. Both steps report through the same
// error string, which must match the case's message exactly or stay empty. The other tests cover a
// driver allowed on request, the opening of resource0 and the kernel's lockdown mode.
constexpr uint64_t MEMORY_WINDOW_FLAGS = 0x40200;
const char* const ADAPTER = "0000:01:00.0";

// The defaults describe a sound device: present, with no driver, and with a 256-port I/O window at
// 0x300 that agrees with a BAR0 of 0x0301. The helpers below each start from this, so a case
// differs only in what it tests.
struct SysfsSetup {
  uint64_t start = 0x300;
  uint64_t end = 0x3FF;
  uint64_t flags = FakeSysfs::IO_WINDOW_FLAGS;
  bool present = true;
  std::string driver;
  bool brokenDriverLink = false;
};

// The end is the last port of the window, not one past it: 0x300 to 0x3C1 is 194 ports.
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

// Differs from having no link at all, which means no driver: here the answer stays unknown, and
// the adapter must be refused.
SysfsSetup UnreadableDriverLink() {
  SysfsSetup setup;
  setup.brokenDriverLink = true;
  return setup;
}

struct Case {
  const char* what;
  uint32_t bar0;
  uint16_t command;
  SysfsSetup sysfs;
  std::string error;  // with <dev> for the device's sysfs directory; empty: passes
};

TEST(SysfsChecks, AdapterPassesOnlyWithASoundWindowOfItsOwn) {
  // Bit 0 of BAR0 marks an I/O window and the bits above it give the base, so 0x0301 means 0x300,
  // while 0xFEB03000 has bit 0 clear and is memory. Bit 0 of the command register turns I/O
  // decoding on, so 0x0001 and 0x0007 pass and 0x0000 does not. The lengths are tried on both
  // sides of the limits: 194 passes and 193 fails, 256 passes and 257 fails.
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
      {"no such device in sysfs", 0x0301, 0x0001, NoDevice(),
       "0000:01:00.0: the device has gone from <dev>"},
      {"too short", 0x0301, 0x0001, Window(0x300, 0x37F),
       "0000:01:00.0: the I/O window 0x0300-0x037F is 128 ports long; the adapter's registers "
       "need 194"},
      {"one port short", 0x0301, 0x0001, Window(0x300, 0x3C0),
       "0000:01:00.0: the I/O window 0x0300-0x03C0 is 193 ports long; the adapter's registers "
       "need 194"},
      {"over 256 ports", 0x0301, 0x0001, Window(0x300, 0x400),
       "0000:01:00.0: the I/O window 0x0300-0x0400 is 257 ports long; a TXP4xxx window is at "
       "most 256, so this is no TXP4xxx register window"},
      {"far over 256 ports", 0x0001, 0x0001, Window(0x0, 0xFEFF),
       "0000:01:00.0: the I/O window 0x0000-0xFEFF is 65280 ports long; a TXP4xxx window is at "
       "most 256, so this is no TXP4xxx register window"},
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
       "unbind it first: echo 0000:01:00.0 > <dev>/driver/unbind"},
      {"driver link unreadable", 0x0301, 0x0001, UnreadableDriverLink(),
       "0000:01:00.0: cannot read <dev>/driver (Invalid argument), so it is not known whether "
       "a kernel driver holds the adapter; refusing it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    txptest::TempDir dir;
    FakeSysfs sysfs(dir.path() / "sys");
    if (c.sysfs.present) {
      sysfs.AddDevice(ADAPTER, c.sysfs.start, c.sysfs.end, c.sysfs.flags);
    }
    if (!c.sysfs.driver.empty()) {
      sysfs.BindDriver(ADAPTER, c.sysfs.driver);
    }
    if (c.sysfs.brokenDriverLink) {
      sysfs.BreakDriverLink(ADAPTER);
    }
    // BAR0 and the command word come from the case and not from the tree, so that they can
    // disagree with the kernel's window. The address is domain, bus, device and function, the same
    // device as ADAPTER.
    AdapterConfig config{{0, 1, 0, 0}, c.bar0, c.command};
    std::string error;
    std::optional<CheckedAdapter> checked;
    std::unique_ptr<SysfsDevice> device = SysfsDevice::Open(sysfs.root(), config.address, &error);
    // CheckAdapter needs a device to look at; without one, the error that Open left is the one
    // compared.
    if (device != nullptr) {
      checked = CheckAdapter(*device, config, false, &error);
    }
    // The temporary directory differs from run to run, so its path is put into the expected text
    // here.
    EXPECT_EQ(txptest::ReplaceAll(c.error, "<dev>", sysfs.DeviceDir(ADAPTER).string()), error);
    ASSERT_EQ(c.error.empty(), checked.has_value());
    if (checked) {
      EXPECT_EQ(c.sysfs.start, checked->window.first);
      EXPECT_EQ(c.sysfs.end, checked->window.last);
      EXPECT_EQ("", checked->allowedDriver);
    }
  }
}

TEST(SysfsChecks, BoundDriverIsAllowedOnlyOnRequest) {
  txptest::TempDir dir;
  FakeSysfs sysfs(dir.path() / "sys");
  sysfs.AddDevice(ADAPTER, 0x300, 0x3FF);
  sysfs.BindDriver(ADAPTER, "txp4");
  AdapterConfig config{{0, 1, 0, 0}, 0x0301, 0x0001};
  std::string error;
  std::unique_ptr<SysfsDevice> device = SysfsDevice::Open(sysfs.root(), config.address, &error);
  ASSERT_NE(nullptr, device) << error;
  // The table's driver case passes false here and is refused. With true the check passes, but the
  // driver's name is still handed back, so the caller knows which one holds the adapter.
  std::optional<CheckedAdapter> checked = CheckAdapter(*device, config, true, &error);
  ASSERT_TRUE(checked);
  EXPECT_EQ("txp4", checked->allowedDriver);
  EXPECT_EQ("", error);
}

// resource0 is the adapter's lock and its ports: only the kernel's own file
// in the device's directory will do.
TEST(SysfsChecks, Resource0IsOpenedOnlyAsTheKernelsOwnFile) {
  txptest::TempDir dir;
  FakeSysfs sysfs(dir.path() / "sys");
  sysfs.AddDevice(ADAPTER, 0x300, 0x3FF);
  std::string dev = sysfs.DeviceDir(ADAPTER).string();
  std::string error;
  // Opens the device afresh on each call, so every step below sees the tree as it has just been
  // changed.
  auto open = [&] {
    std::unique_ptr<SysfsDevice> device = SysfsDevice::Open(sysfs.root(), {0, 1, 0, 0}, &error);
    return device != nullptr && device->OpenResource0(&error).valid();
  };
  EXPECT_TRUE(open()) << error;

  // The target exists and can be opened, so only a refusal to follow the link makes this fail; its
  // text is compared afterwards to show that nothing was written or cut off.
  txptest::WriteFile(dir.path() / "victim", "root's file\n");
  sysfs.LinkResource0To(ADAPTER, dir.path() / "victim");
  EXPECT_FALSE(open());
  EXPECT_EQ("0000:01:00.0: " + dev + "/resource0 is a symbolic link, not the kernel's file; " +
                "refusing it",
            error);
  EXPECT_EQ("root's file\n", txptest::ReadFile(dir.path() / "victim"));

  // Removes the link itself, not the file it points to.
  std::filesystem::remove(sysfs.DeviceDir(ADAPTER) / "resource0");
  std::filesystem::create_directory(sysfs.DeviceDir(ADAPTER) / "resource0");
  EXPECT_FALSE(open());
  EXPECT_EQ("cannot open " + dev + "/resource0: Is a directory", error);

  // With nothing left under that name, the message explains what a missing resource0 means instead
  // of giving only the system's error text.
  std::filesystem::remove(sysfs.DeviceDir(ADAPTER) / "resource0");
  EXPECT_FALSE(open());
  EXPECT_EQ("0000:01:00.0: " + dev +
                "/resource0 is missing, so the adapter's window cannot be reached: the device "
                "has gone or the kernel has not set up BAR0",
            error);
}

TEST(SysfsChecks, LockdownForbidsPortIoUnlessNone) {
  txptest::TempDir dir;
  FakeSysfs sysfs(dir.path() / "sys");
  EXPECT_FALSE(txplinux::LockdownForbiddingPortIo(sysfs.root()));
  // The kernel lists every mode and puts brackets around the active one, so the brackets decide
  // and not the order: "none [integrity] confidentiality" means integrity, although none comes
  // first.
  sysfs.SetLockdown("[none] integrity confidentiality");
  EXPECT_FALSE(txplinux::LockdownForbiddingPortIo(sysfs.root()));
  sysfs.SetLockdown("none [integrity] confidentiality");
  EXPECT_EQ("integrity", txplinux::LockdownForbiddingPortIo(sysfs.root()));
  sysfs.SetLockdown("none integrity [confidentiality]");
  EXPECT_EQ("confidentiality", txplinux::LockdownForbiddingPortIo(sysfs.root()));
}

}  // namespace
