// Real waits, short ones spun and long ones slept, never cut short.
#include "platform/linux/microsecond_delay.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// Times real waits against the steady clock. One test bounds a range of lengths from below and
// above, the other checks that signals reaching the waiting thread do not end a wait early.
microseconds Timed(uint32_t wait) {
  txplinux::MicrosecondDelay delay;
  Clock::time_point start = Clock::now();
  delay.Wait(wait);
  return std::chrono::duration_cast<microseconds>(Clock::now() - start);
}

TEST(MicrosecondDelay, WaitsAtLeastTheTimeAskedAndNotMuchMore) {
  // Generous: a loaded test machine may preempt any wait.
  constexpr microseconds SLACK{100000};
  for (uint32_t wait : {0u, 1u, 2u, 50u, 199u, 200u, 3000u}) {
    SCOPED_TRACE(wait);
    microseconds elapsed = Timed(wait);
    EXPECT_GE(elapsed, microseconds(wait));
    EXPECT_LT(elapsed, microseconds(wait) + SLACK);
  }
}

void IgnoreSignal(int) {}

TEST(MicrosecondDelay, SignalDoesNotCutASleepShort) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = IgnoreSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, &previous);
  // Taken on the test's own thread, because Timed waits there and the signals must interrupt that
  // wait.
  pthread_t waiting = pthread_self();
  std::thread interrupter([waiting] {
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
      pthread_kill(waiting, SIGUSR1);
    }
  });
  // The signals come at about 4, 8, 12, 16 and 20 ms, well inside the 40 ms wait.
  microseconds elapsed = Timed(40000);
  interrupter.join();
  // Only after the join: a late SIGUSR1 meeting the default action would end the process.
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_GE(elapsed, microseconds(40000));
}

}  // namespace
