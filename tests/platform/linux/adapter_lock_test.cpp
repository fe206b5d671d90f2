// One program per adapter: the lock file, the waiting and the refusals.
#include "platform/linux/adapter_lock.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/test_support.h"

namespace {

using txplinux::AdapterLock;

const char* const kAdapter = "0000:01:00.0";

std::string InUse(const std::string& lockDir) {
  return std::string(kAdapter) + " is in use by process " + std::to_string(getpid()) + " (lock " +
         AdapterLock::FileFor(lockDir, kAdapter) + ")";
}

TEST(AdapterLock, SecondHolderIsRefusedWithoutWaitingUntilTheFirstLetsGo) {
  txptest::TempDir dir;
  std::string lockDir = dir.path().string();
  std::string error;
  std::unique_ptr<AdapterLock> first = AdapterLock::Acquire(lockDir, kAdapter, false, &error);
  ASSERT_NE(nullptr, first) << error;
  EXPECT_EQ(nullptr, AdapterLock::Acquire(lockDir, kAdapter, false, &error));
  EXPECT_EQ(InUse(lockDir), error);
  EXPECT_NE(nullptr, AdapterLock::Acquire(lockDir, "0000:02:00.0", false, &error));
  first.reset();
  std::unique_ptr<AdapterLock> next = AdapterLock::Acquire(lockDir, kAdapter, false, &error);
  EXPECT_NE(nullptr, next);
  next.reset();
  EXPECT_EQ("", txptest::ReadFile(AdapterLock::FileFor(lockDir, kAdapter)));
}

TEST(AdapterLock, WaitingHolderSaysSoAndGetsTheLockWhenItIsFree) {
  txptest::TempDir dir;
  std::string lockDir = dir.path().string();
  std::string error;
  std::unique_ptr<AdapterLock> first = AdapterLock::Acquire(lockDir, kAdapter, false, &error);
  ASSERT_NE(nullptr, first) << error;
  testing::internal::CaptureStderr();
  std::unique_ptr<AdapterLock> second;
  std::string secondError;
  std::thread waiter([&] { second = AdapterLock::Acquire(lockDir, kAdapter, true, &secondError); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  first.reset();
  waiter.join();
  EXPECT_EQ("txpflash: " + InUse(lockDir) + "; waiting for it\n",
            testing::internal::GetCapturedStderr());
  EXPECT_NE(nullptr, second) << secondError;
}

void IgnoreSignal(int) {}

TEST(AdapterLock, SignalEndsTheWait) {
  txptest::TempDir dir;
  std::string lockDir = dir.path().string();
  std::string error;
  std::unique_ptr<AdapterLock> first = AdapterLock::Acquire(lockDir, kAdapter, false, &error);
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
    second = AdapterLock::Acquire(lockDir, kAdapter, true, &secondError);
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

TEST(AdapterLock, MissingLockDirectoryIsNamed) {
  txptest::TempDir dir;
  std::string lockDir = (dir.path() / "missing").string();
  std::string error;
  EXPECT_EQ(nullptr, AdapterLock::Acquire(lockDir, kAdapter, true, &error));
  EXPECT_EQ("cannot open the lock file " + AdapterLock::FileFor(lockDir, kAdapter) +
                ": No such file or directory",
            error);
}

}  // namespace
