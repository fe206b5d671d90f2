// One program per adapter: the lock on its resource0, the waiting, the
// refusals.
#include "platform/linux/adapter_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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

// The kernel ends comm with a newline, which is cut off here.
std::string OwnName() {
  std::string name = txptest::ReadFile("/proc/self/comm");
  return name.substr(0, name.find('\n'));
}

// Names this very process, since the test itself holds the lock that gets in the way.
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
  // Built from dir_, so it has to stay declared after it.
  std::string resource0_ = (dir_.path() / "resource0").string();
  std::string other_ = (dir_.path() / "other-resource0").string();
};

TEST_F(AdapterLockTest, SecondHolderIsRefusedWithoutWaitingUntilTheFirstLetsGo) {
  std::string error;
  std::unique_ptr<AdapterLock> first = Take(resource0_, false, &error);
  ASSERT_NE(nullptr, first) << error;
  EXPECT_EQ(nullptr, Take(resource0_, false, &error));
  EXPECT_EQ(InUse(resource0_), error);
  // The returned lock is a temporary and is released again at the end of the statement.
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
  // Started before the thread, so that the waiting message cannot slip past the capture.
  testing::internal::CaptureStderr();
  std::unique_ptr<AdapterLock> second;
  std::string secondError;
  std::thread waiter([&] { second = Take(resource0_, true, &secondError); });
  // Gives the waiter time to find the lock taken; if it were released earlier, there would be no
  // message to compare.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  first.reset();
  // second and secondError belong to the waiter until this join.
  waiter.join();
  EXPECT_EQ("txpflash: " + InUse(resource0_) + "; waiting for it\n",
            testing::internal::GetCapturedStderr());
  EXPECT_NE(nullptr, second) << secondError;
}

// An empty handler is still needed: an ignored signal would not interrupt the wait, and the
// default action of SIGUSR1 would end the process.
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
  // A signal that lands before the thread blocks has no lasting effect, so it is sent again every
  // 10 ms, up to 500 times or about five seconds.
  for (int tries = 0; !done && tries < 500; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Sent to the waiting thread itself, as a signal to the process could be handled by the other
    // thread. The handle stays valid until the join, even if the thread has finished.
    pthread_kill(waiter.native_handle(), SIGUSR1);
  }
  waiter.join();
  testing::internal::GetCapturedStderr();
  // Restored only after the join, when no signal can still be on its way to the waiter.
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(nullptr, second);
  EXPECT_EQ("stopped while waiting for 0000:01:00.0", secondError);
}

}  // namespace
