// Which signals ask for a stop, which are ignored, and what a program started
// with a signal ignored keeps.
#include "common/stop_request.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <vector>

namespace {

// Puts every signal's action back as it was before the test.
class SavedSignalActions {
 public:
  // Signal n is kept at index n - 1. An entry is added even for a number sigaction refuses, since
  // a skipped one would shift those after it.
  SavedSignalActions() {
    for (int signalNumber = 1; signalNumber <= SIGRTMAX; ++signalNumber) {
      struct sigaction action {};
      sigaction(signalNumber, nullptr, &action);
      saved_.push_back(action);
    }
  }
  ~SavedSignalActions() {
    for (int signalNumber = 1; signalNumber <= SIGRTMAX; ++signalNumber) {
      // The system does not let the action of these two be changed.
      if (SIGKILL != signalNumber && SIGSTOP != signalNumber) {
        sigaction(signalNumber, &saved_[signalNumber - 1], nullptr);
      }
    }
    // Forgets the signal a test raised, so that the next test does not start with a stop already
    // requested.
    ResetStopRequest();
  }

 private:
  std::vector<struct sigaction> saved_;
};

bool Ignored(int signalNumber) {
  struct sigaction action {};
  // With no new action given, sigaction only reports the present one.
  sigaction(signalNumber, nullptr, &action);
  return SIG_IGN == action.sa_handler;
}

TEST(StopRequest, EverySignalThatWouldEndTheRunFromOutsideAsksForAStop) {
  SavedSignalActions saved;
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                           SIGPROF, SIGXCPU, SIGPWR, SIGIO, SIGSTKFLT, SIGRTMIN, SIGRTMAX}) {
    SCOPED_TRACE(signalNumber);
    // The test program may itself have been started with the signal ignored, and
    // InstallStopHandlers would then leave it so.
    signal(signalNumber, SIG_DFL);
    // The first signal is the one kept, so without this each later round would still report
    // SIGINT.
    ResetStopRequest();
    InstallStopHandlers();
    // raise returns only after the handler has run, so the result can be checked at once. If no
    // handler were installed, the default action of most of these signals would end the test
    // program.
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
  // Both start from the default action, so finding them ignored below shows that
  // InstallStopHandlers did it; SIGHUP is ignored beforehand and must be left that way.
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

}  // namespace
