// The port part: the router's bounds, the resource0 file access, and how a
// failed access is reported.
#include "platform/linux/port_access.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using txplinux::IoWindow;
using txplinux::PortFile;
using txplinux::PortRouter;
using txplinux::PortWindow;
using txplinux::ResourceFileWindow;

// Drives a PortRouter over ordinary and fake resource files to check which ports get through, what
// a failed access does to an adapter, and when a fallback is opened. An access goes from the
// router to the window that covers its port, and from there to a file at the port's offset from
// the window's start. FakePortFile sits at the end of that path, keeping the bytes, counting
// accesses and failing on demand. WindowOn lends it to a window, so a test can still inspect it
// afterwards. The last test calls ResourceFileWindow::Open directly, without a router.
constexpr IoWindow WINDOW{0x300, 0x3FF};
const char* const ADAPTER = "0000:01:00.0";

// The window's ports as bytes, like resource0 over a real card; from the
// failingFrom-th access on (counting from 0) every access fails with fault.
class FakePortFile : public PortFile {
 public:
  explicit FakePortFile(int fault = 0, int failingFrom = 0)
      : bytes_(WINDOW.Length(), 0), fault_(fault), failingFrom_(failingFrom) {}
  // The range is not checked here: offset plus count must stay within the window's 256 bytes,
  // which relies on the router refusing whatever reaches past it.
  ssize_t ReadAt(void* buffer, size_t count, off_t offset) override {
    if (Fails()) {
      return -1;
    }
    std::copy_n(bytes_.begin() + offset, count, static_cast<uint8_t*>(buffer));
    return static_cast<ssize_t>(count);
  }
  ssize_t WriteAt(const void* buffer, size_t count, off_t offset) override {
    if (Fails()) {
      return -1;
    }
    std::copy_n(static_cast<const uint8_t*>(buffer), count, bytes_.begin() + offset);
    return static_cast<ssize_t>(count);
  }
  int accesses() const { return accesses_; }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  // A failed access is counted too. With failingFrom_ 1, the first access (count 0) passes and the
  // second (count 1) fails; a fault_ of 0 never fails. The fault goes out through errno, as with a
  // system call, and the reason in the router's message depends on it.
  bool Fails() {
    bool fails = 0 != fault_ && accesses_ >= failingFrom_;
    ++accesses_;
    errno = fails ? fault_ : 0;
    return fails;
  }
  std::vector<uint8_t> bytes_;
  int fault_;
  int failingFrom_;
  int accesses_ = 0;
};

// The window owns its PortFile, so it is given a Borrowed that forwards through a plain pointer.
// The fake must outlive the window, which is why the tests declare their fakes before the router.
std::unique_ptr<PortWindow> WindowOn(FakePortFile* file) {
  struct Borrowed : PortFile {
    explicit Borrowed(FakePortFile* to) : file(to) {}
    ssize_t ReadAt(void* b, size_t n, off_t o) override { return file->ReadAt(b, n, o); }
    ssize_t WriteAt(const void* b, size_t n, off_t o) override { return file->WriteAt(b, n, o); }
    FakePortFile* file;
  };
  return std::make_unique<ResourceFileWindow>(std::make_unique<Borrowed>(file), WINDOW.first);
}

TEST(PortRouter, OnlyAccessesInsideAnAdapterWindowGetThrough) {
  txptest::TempDir dir;
  txptest::WriteBytes("resource0", std::vector<uint8_t>(WINDOW.Length(), 0));
  std::string error;
  std::unique_ptr<PortWindow> io = ResourceFileWindow::Open("resource0", WINDOW.first, &error);
  ASSERT_NE(nullptr, io) << error;
  PortRouter router;
  router.Add(ADAPTER, WINDOW, std::move(io));

  testing::internal::CaptureStderr();
  router.Write16(0x30E, 0x1234);
  router.Write16(0x3FE, 0xBEEF);  // the last word of the window
  router.Write16(0x3FF, 0x5555);  // its second byte lies past the window
  router.Write16(0x400, 0x6666);
  // The word straddles the lower edge: its second byte would land on port 0x300, inside the
  // window, but the access is refused as a whole.
  router.Write16(0x2FF, 0x7777);
  EXPECT_EQ(0x1234, router.Read16(0x30E));
  // A refused read gives all ones, as a port that nothing answers does on a PC.
  EXPECT_EQ(0xFFFF, router.Read16(0x2FE));
  std::string refusals = testing::internal::GetCapturedStderr();

  std::vector<uint8_t> ports = txptest::ReadBytes("resource0");
  std::vector<uint8_t> expected(WINDOW.Length(), 0);
  // The low byte goes to the lower port: 0x1234 written to 0x30E leaves 0x34 at offset 0x0E and
  // 0x12 at 0x0F.
  expected[0x0E] = 0x34;
  expected[0x0F] = 0x12;
  expected[0xFE] = 0xEF;
  expected[0xFF] = 0xBE;
  // Comparing the whole file shows that no refused write left even one byte, such as 0x55 at
  // offset 0xFF.
  EXPECT_EQ(expected, ports);
  EXPECT_EQ(
      "txpflash: write to port 0x03FF refused: it lies outside every adapter window\n"
      "txpflash: write to port 0x0400 refused: it lies outside every adapter window\n"
      "txpflash: write to port 0x02FF refused: it lies outside every adapter window\n"
      "txpflash: read of port 0x02FE refused: it lies outside every adapter window\n",
      refusals);
}

TEST(PortRouter, RefusalsStopBeingReportedAfterEight) {
  // No window is added, so every port lies outside.
  PortRouter router;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 20; ++i) {
    router.Read16(0x300);
  }
  std::string refusals = testing::internal::GetCapturedStderr();
  std::string line =
      "txpflash: read of port 0x0300 refused: it lies outside every adapter window\n";
  std::string expected;
  for (int i = 0; i < 8; ++i) {
    expected += line;
  }
  EXPECT_EQ(expected + "txpflash: further refused port accesses are not reported\n", refusals);
}

TEST(PortRouter, FailedAccessIsReportedOnceAndNothingMoreReachesTheAdapter) {
  struct Case {
    int fault;
    std::string reason;
  };
  const Case cases[] = {
      {ENOSYS, "this kernel cannot do port I/O for programs"},
      {EPERM, "the kernel refused it (kernel lockdown, or no privilege for port I/O)"},
      {EIO, "the kernel reported an I/O error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // The first write passes and the second fails, so the fault meets an adapter already in use.
    FakePortFile file(c.fault, 1);
    PortRouter router;
    router.Add(ADAPTER, WINDOW, WindowOn(&file));
    testing::internal::CaptureStderr();
    router.Write16(0x30E, 0x0001);
    router.Write16(0x30E, 0x0003);
    router.Write16(0x30E, 0x0007);
    EXPECT_EQ(0xFFFF, router.Read16(0x30E));
    EXPECT_EQ("txpflash: 0000:01:00.0: the access to port 0x030E failed: " + c.reason +
                  "; nothing more is sent to this adapter\n",
              testing::internal::GetCapturedStderr());
    // One write that passed and one that failed; the third write and the read must stop in the
    // router.
    EXPECT_EQ(2, file.accesses());
    EXPECT_EQ(0x01, file.bytes()[0x0E]);
  }
}

TEST(PortRouter, UnusableResourceFileFallsBackOnItsFirstAccess) {
  FakePortFile unusable(EIO);
  FakePortFile fallback;
  PortRouter router;
  int fallbacksOpened = 0;
  // The opener runs when the first access fails, not when the window is added, and its window is
  // then kept for later accesses.
  router.Add(ADAPTER, WINDOW, WindowOn(&unusable), [&](std::string*) {
    ++fallbacksOpened;
    return WindowOn(&fallback);
  });
  testing::internal::CaptureStderr();
  router.Write16(0x30E, 0x0005);
  router.Write16(0x30C, 0x0006);
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_EQ(1, fallbacksOpened);
  EXPECT_EQ(1, unusable.accesses());
  // The write that failed on resource0 is repeated on the fallback, so it is not lost.
  EXPECT_EQ(0x05, fallback.bytes()[0x0E]);
  EXPECT_EQ(0x06, fallback.bytes()[0x0C]);
}

TEST(PortRouter, NoFallbackOnceAccessesHaveGoneThroughOrWhenItFails) {
  FakePortFile laterFailing(EIO, 1);
  FakePortFile unusable(EIO);
  PortRouter router;
  int fallbacksOpened = 0;
  auto fallback = [&](std::string* why) {
    ++fallbacksOpened;
    *why = "ioperm refused";
    // A null window tells the router that the fallback failed too; the text put in why becomes
    // part of its message.
    return std::unique_ptr<PortWindow>();
  };
  router.Add("0000:01:00.0", WINDOW, WindowOn(&laterFailing), fallback);
  router.Add("0000:02:00.0", IoWindow{0x400, 0x4FF}, WindowOn(&unusable), fallback);
  testing::internal::CaptureStderr();
  router.Write16(0x30E, 0x0001);
  router.Write16(0x30E, 0x0002);
  // One access had already gone through resource0, so its later failure is final and the opener,
  // shared by both adapters, has not run yet.
  EXPECT_EQ(0, fallbacksOpened);
  router.Write16(0x40E, 0x0001);
  EXPECT_EQ(1, fallbacksOpened);
  EXPECT_EQ(
      "txpflash: 0000:01:00.0: the access to port 0x030E failed: the kernel reported an I/O "
      "error; nothing more is sent to this adapter\n"
      "txpflash: 0000:02:00.0: resource0 cannot be used (the kernel reported an I/O error) and "
      "ioperm refused; nothing more is sent to this adapter\n",
      testing::internal::GetCapturedStderr());
}

// What Open says, from a process that is not root (root opens any file).
std::string OpenErrorAsUnprivileged(const std::string& path) {
  int pipeEnds[2];
  if (0 != pipe(pipeEnds)) {
    return "no pipe";
  }
  // Root is given up in a child, so the test process keeps its own rights; the error text has to
  // come back through the pipe, as memory is not shared after the fork.
  pid_t child = fork();
  if (0 == child) {
    close(pipeEnds[0]);
    constexpr uid_t NOBODY = 65534;
    // An ordinary user stays as it is and root becomes NOBODY. If that fails, Open is skipped,
    // because root would open the file whatever its mode.
    std::string error = (0 != geteuid() || 0 == setuid(NOBODY)) ? "" : "cannot drop root";
    if (error.empty()) {
      ResourceFileWindow::Open(path, WINDOW.first, &error);
    }
    ssize_t ignored = write(pipeEnds[1], error.data(), error.size());
    (void)ignored;
    // Returning would run the rest of the test, with its cleanup, a second time in the child;
    // _exit also skips exit handlers and buffered output copied by the fork.
    _exit(0);
  }
  // While the parent holds a write end, read never reports the end of the data and the loop below
  // would hang.
  close(pipeEnds[1]);
  std::string error;
  char buffer[256];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
    error.append(buffer, static_cast<size_t>(n));
  }
  close(pipeEnds[0]);
  waitpid(child, nullptr, 0);
  return error;
}

TEST(ResourceFileWindow, OpenSaysWhyItCannot) {
  txptest::TempDir dir;
  std::string error;
  EXPECT_EQ(nullptr, ResourceFileWindow::Open("missing", WINDOW.first, &error));
  EXPECT_EQ("cannot open missing: No such file or directory", error);
  txptest::WriteBytes("resource0", std::vector<uint8_t>(WINDOW.Length(), 0));
  // The owner may only read and others may do nothing, so an open for reading and writing is
  // denied to both.
  std::filesystem::permissions("resource0", std::filesystem::perms::owner_read);
  std::string path = (dir.path() / "resource0").string();
  EXPECT_EQ("cannot open " + path + ": Permission denied; port I/O needs root",
            OpenErrorAsUnprivileged(path));
}

}  // namespace
