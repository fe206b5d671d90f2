// Which signals ask for a stop, which are ignored, and what a program started
// with a signal ignored keeps.
#include "base/stop_request.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <vector>

namespace {

// Puts every signal's action back as it was before the test.
class SavedSignalActions {
 public:
  SavedSignalActions() {
    for (int signalNumber = 1; signalNumber <= SIGRTMAX; ++signalNumber) {
      struct sigaction action {};
      sigaction(signalNumber, nullptr, &action);
      saved_.push_back(action);
    }
  }
  ~SavedSignalActions() {
    for (int signalNumber = 1; signalNumber <= SIGRTMAX; ++signalNumber) {
      if (SIGKILL != signalNumber && SIGSTOP != signalNumber) {
        sigaction(signalNumber, &saved_[signalNumber - 1], nullptr);
      }
    }
    ResetStopRequest();
  }

 private:
  std::vector<struct sigaction> saved_;
};

bool Ignored(int signalNumber) {
  struct sigaction action {};
  sigaction(signalNumber, nullptr, &action);
  return SIG_IGN == action.sa_handler;
}

TEST(StopRequest, EverySignalThatWouldEndTheRunFromOutsideAsksForAStop) {
  SavedSignalActions saved;
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                           SIGPROF, SIGXCPU, SIGPWR, SIGIO, SIGSTKFLT, SIGRTMIN, SIGRTMAX}) {
    SCOPED_TRACE(signalNumber);
    signal(signalNumber, SIG_DFL);
    ResetStopRequest();
    InstallStopHandlers();
    raise(signalNumber);
    EXPECT_TRUE(StopWasRequested());
    EXPECT_EQ(signalNumber, StopSignalNumber());
  }
}

TEST(StopRequest, TheFirstSignalIsTheOneReported) {
  SavedSignalActions saved;
  signal(SIGHUP, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  ResetStopRequest();
  InstallStopHandlers();
  raise(SIGHUP);
  raise(SIGTERM);
  EXPECT_EQ(SIGHUP, StopSignalNumber());
}

TEST(StopRequest, WritesThatFailAreNotSignalsAndASignalIgnoredAtTheStartStaysIgnored) {
  SavedSignalActions saved;
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);
  signal(SIGHUP, SIG_IGN);  // as under nohup
  ResetStopRequest();
  InstallStopHandlers();
  EXPECT_TRUE(Ignored(SIGPIPE));
  EXPECT_TRUE(Ignored(SIGXFSZ));
  EXPECT_TRUE(Ignored(SIGHUP));
  raise(SIGHUP);
  raise(SIGPIPE);
  EXPECT_FALSE(StopWasRequested());
}

// Two pipes, as a station run waits on its adapters' processes.
class TwoPipes {
 public:
  TwoPipes() {
    for (auto& ends : ends_) {
      EXPECT_EQ(0, pipe2(ends, O_CLOEXEC));
    }
  }
  ~TwoPipes() {
    for (auto& ends : ends_) {
      close(ends[0]);
      close(ends[1]);
    }
  }
  TwoPipes(const TwoPipes&) = delete;
  TwoPipes& operator=(const TwoPipes&) = delete;
  int WriteEnd(int pipe) const { return ends_[pipe][1]; }
  std::vector<pollfd> ReadEnds() const {
    return {{ends_[0][0], POLLIN, 0}, {ends_[1][0], POLLIN, 0}};
  }

 private:
  int ends_[2][2];
};

TEST(StopRequest, AWaitOnSeveralDescriptorsSaysWhichIsReadyAndEndsAtAStopAlreadyAsked) {
  SavedSignalActions saved;
  signal(SIGTERM, SIG_DFL);
  ResetStopRequest();
  InstallStopHandlers();
  TwoPipes pipes;
  std::vector<pollfd> fds = pipes.ReadEnds();
  EXPECT_TRUE(WaitForInputsUnlessStopped(fds.data(), fds.size(), 1));
  EXPECT_EQ(0, fds[0].revents | fds[1].revents) << "nothing to read: the time ran out";
  ASSERT_EQ(1, write(pipes.WriteEnd(1), "x", 1));
  EXPECT_TRUE(WaitForInputsUnlessStopped(fds.data(), fds.size(), -1));
  EXPECT_EQ(0, fds[0].revents);
  EXPECT_EQ(POLLIN, fds[1].revents);
  // Asked before the wait began, the stop ends it at once, without a timeout.
  raise(SIGTERM);
  fds = pipes.ReadEnds();
  EXPECT_FALSE(WaitForInputsUnlessStopped(fds.data(), fds.size(), -1));
}

}  // namespace
