// The power cut and the interrupt counted over every process of a run: a
// process forked from the one that opened the machine counts on the same
// access count, and what the count sets off reaches both.
#include "platform/sim/run_events.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>

namespace {

using txpsim::RunEvents;

// How each of two processes ended: the run's first process, which makes
// firstAccesses accesses after a forked second one has made secondAccesses
// and waits.
struct Ends {
  int first = 0;  // the signal that ended it, 0 for none
  int second = 0;
};

void Accesses(RunEvents& events, int count) {
  for (int access = 0; access < count; ++access) {
    events.Before();
    events.After('R', 0x0302, 0);
  }
}

int EndingSignal(pid_t process) {
  int status = 0;
  if (waitpid(process, &status, 0) != process) {
    return -1;
  }
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// With reopen the second process opens the machine again for itself, as an
// adapter's process in station mode does.
Ends RunTwoProcesses(uint64_t powerCutAt, uint64_t interruptAt, bool reopen, int secondAccesses,
                     int firstAccesses) {
  // The second process is the first one's child: once the first ends, it is
  // handed to this one, which can then see how it ended.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  int pidPipe[2];
  EXPECT_EQ(0, pipe(pidPipe));
  pid_t first = fork();
  if (0 == first) {
    RunEvents events(powerCutAt, interruptAt, SIGTERM);
    int ready[2];
    if (pipe(ready) != 0) {
      _exit(90);
    }
    pid_t second = fork();
    if (0 == second) {
      if (reopen) {
        RunEvents own(powerCutAt, interruptAt, SIGTERM);
        Accesses(own, secondAccesses);
      } else {
        Accesses(events, secondAccesses);
      }
      char done = 1;
      (void)!write(ready[1], &done, 1);
      for (;;) {
        pause();
      }
    }
    (void)!write(pidPipe[1], &second, sizeof second);
    char done = 0;
    (void)!read(ready[0], &done, 1);
    Accesses(events, firstAccesses);
    kill(second, SIGKILL);  // the count set nothing off: both end here, by SIGKILL and exit
    _exit(0);
  }
  close(pidPipe[1]);
  pid_t second = -1;
  EXPECT_EQ(static_cast<ssize_t>(sizeof second), read(pidPipe[0], &second, sizeof second));
  close(pidPipe[0]);
  Ends ends;
  ends.first = EndingSignal(first);
  ends.second = EndingSignal(second);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  return ends;
}

TEST(RunEvents, CountIsTheWholeRunsAndWhatItSetsOffEndsEveryProcess) {
  struct Case {
    const char* what;
    uint64_t powerCutAt;
    uint64_t interruptAt;
    bool reopen;
    int expectedFirst;
    int expectedSecond;
  };
  const Case cases[] = {
      // 6 accesses by the second process, then the first's 4th is the 10th
      {"cut after the 10th access", 10, UINT64_MAX, false, SIGKILL, SIGKILL},
      {"cut after the 10th, the machine opened again", 10, UINT64_MAX, true, SIGKILL, SIGKILL},
      {"interrupt before the 9th", UINT64_MAX, 8, false, SIGTERM, SIGTERM},
      {"nothing within the run's 12 accesses", 13, 12, false, 0, SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ends ends = RunTwoProcesses(c.powerCutAt, c.interruptAt, c.reopen, 6, 6);
    EXPECT_EQ(c.expectedFirst, ends.first);
    EXPECT_EQ(c.expectedSecond, ends.second);
  }
}

}  // namespace
