// One program per adapter: the lock on its resource0, the waiting, the
// refusals, and how the holder is named.
#include "platform/linux/adapter_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "support/test_support.h"

namespace {

using txplinux::AdapterLock;
using txplinux::UniqueFd;

const char* const ADAPTER = "0000:01:00.0";

// Each call opens the file anew: a lock taken through one opening holds off
// every other, in this process as in another.
UniqueFd Opened(const std::string& path) { return UniqueFd(open(path.c_str(), O_RDWR)); }

std::unique_ptr<AdapterLock> Take(const std::string& path, bool wait, std::string* error) {
  return AdapterLock::Acquire(Opened(path), path, ADAPTER, wait, error);
}

std::string OwnName() {
  std::string name = txptest::ReadFile("/proc/self/comm");
  return name.substr(0, name.find('\n'));
}

std::string InUse(const std::string& path) {
  return std::string(ADAPTER) + " is in use by process " + std::to_string(getpid()) + " (" +
         OwnName() + ") (lock on " + path + ")";
}

class AdapterLockTest : public testing::Test {
 protected:
  AdapterLockTest() {
    txptest::WriteBytes(resource0_, std::vector<uint8_t>(256, 0));
    txptest::WriteBytes(other_, std::vector<uint8_t>(256, 0));
  }
  txptest::TempDir dir_;
  std::string resource0_ = (dir_.path() / "resource0").string();
  std::string other_ = (dir_.path() / "other-resource0").string();
};

TEST_F(AdapterLockTest, SecondHolderIsRefusedWithoutWaitingUntilTheFirstLetsGo) {
  std::string error;
  std::unique_ptr<AdapterLock> first = Take(resource0_, false, &error);
  ASSERT_NE(nullptr, first) << error;
  EXPECT_EQ(nullptr, Take(resource0_, false, &error));
  EXPECT_EQ(InUse(resource0_), error);
  EXPECT_NE(nullptr, Take(other_, false, &error)) << "another adapter's lock is its own";
  first.reset();
  EXPECT_NE(nullptr, Take(resource0_, false, &error));
  EXPECT_EQ(std::vector<uint8_t>(256, 0), txptest::ReadBytes(resource0_))
      << "the lock writes nothing into the file";
}

TEST_F(AdapterLockTest, WaitingHolderSaysSoAndGetsTheLockWhenItIsFree) {
  std::string error;
  std::unique_ptr<AdapterLock> first = Take(resource0_, false, &error);
  ASSERT_NE(nullptr, first) << error;
  testing::internal::CaptureStderr();
  std::unique_ptr<AdapterLock> second;
  std::string secondError;
  std::thread waiter([&] { second = Take(resource0_, true, &secondError); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  first.reset();
  waiter.join();
  EXPECT_EQ("txpflash: " + InUse(resource0_) + "; waiting for it\n",
            testing::internal::GetCapturedStderr());
  EXPECT_NE(nullptr, second) << secondError;
}

void IgnoreSignal(int) {}

TEST_F(AdapterLockTest, SignalEndsTheWait) {
  std::string error;
  std::unique_ptr<AdapterLock> first = Take(resource0_, false, &error);
  ASSERT_NE(nullptr, first) << error;
  // As the program's stop handler is installed: no restart of the system call.
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = IgnoreSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, &previous);
  testing::internal::CaptureStderr();
  std::atomic<bool> done{false};
  std::unique_ptr<AdapterLock> second;
  std::string secondError;
  std::thread waiter([&] {
    second = Take(resource0_, true, &secondError);
    done = true;
  });
  for (int tries = 0; !done && tries < 500; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pthread_kill(waiter.native_handle(), SIGUSR1);
  }
  waiter.join();
  testing::internal::GetCapturedStderr();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(nullptr, second);
  EXPECT_EQ("stopped while waiting for 0000:01:00.0", secondError);
}

// A /proc with a locks file that names a holder of resource0, and that
// holder's process name as its owner chose it.
std::string HolderAsNamed(const std::string& resource0, const std::string& pid,
                          const std::string& comm) {
  txptest::TempDir proc;
  struct stat file {};
  EXPECT_EQ(0, stat(resource0.c_str(), &file));
  char where[64];
  snprintf(where, sizeof where, "%02x:%02x:%lu", major(file.st_dev), minor(file.st_dev),
           static_cast<unsigned long>(file.st_ino));
  txptest::WriteFile(proc.path() / "locks",
                     "1: POSIX  ADVISORY  WRITE 17 " + std::string(where) + " 0 EOF\n" +
                         "2: FLOCK  ADVISORY  WRITE " + pid + " 00:01:1 0 EOF\n" +
                         "3: FLOCK  ADVISORY  WRITE " + pid + " " + where + " 0 EOF\n" +
                         "3: -> FLOCK  ADVISORY  WRITE 99 " + where + " 0 EOF\n");
  std::filesystem::create_directories(proc.path() / pid);
  txptest::WriteFile(proc.path() / pid / "comm", comm + "\n");
  UniqueFd fd = Opened(resource0);
  return txplinux::LockHolder(fd.get(), proc.path().string());
}

TEST_F(AdapterLockTest, HolderIsNamedWithItsControlCharactersStripped) {
  EXPECT_EQ("process 4242 (txpflash)", HolderAsNamed(resource0_, "4242", "txpflash"));
  EXPECT_EQ("process 4242 (?[2J?]0;root?evil)", HolderAsNamed(resource0_, "4242",
                                                              "\x1b[2J\x1b]0;root\x07"
                                                              "evil"));
  EXPECT_EQ("process 4242 (??tty)", HolderAsNamed(resource0_, "4242", "\xc2\x9btty"));
  EXPECT_EQ("another program", HolderAsNamed(resource0_, "12ab", "txpflash"));
  UniqueFd unnamed = Opened(other_);
  EXPECT_EQ("another program", txplinux::LockHolder(unnamed.get(), "/nonexistent"));
}

}  // namespace
