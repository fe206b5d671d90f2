#include "base/stop_request.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {

// Every signal whose default action ends the process and that neither the
// kernel nor a fault of the program itself sends; the real-time signals are
// added at run time, since their range is only known then.
constexpr int STOP_SIGNALS[] = {SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,  SIGALRM,
                                SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR,  SIGIO,   SIGSTKFLT};

// A write to a vanished reader, or past the file-size limit, must fail and
// not end the program: in the middle of a flash pass that leaves an adapter
// that no longer boots, and the stop note itself may be such a write.
constexpr int IGNORED_SIGNALS[] = {SIGPIPE, SIGXFSZ};

volatile sig_atomic_t stopSignal = 0;
volatile sig_atomic_t statusLineDrawn = 0;
volatile sig_atomic_t faultStop = 0;
volatile sig_atomic_t uncutPassDepth = 0;
volatile sig_atomic_t deferralNoted = 0;
const char* volatile uncutPassName = "";

// A note that cannot be written (standard error closed, or its reader gone)
// is dropped: SIGPIPE is ignored, so the write only fails.
void WriteToStandardError(const char* text) {
  ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
  (void)ignored;
}

// Only async-signal-safe calls here, and errno is left as the interrupted
// code had it.
void OnStopSignal(int signalNumber) {
  int savedErrno = errno;
  if (0 == stopSignal) {
    stopSignal = signalNumber;
  }
  if (uncutPassDepth > 0 && !deferralNoted) {
    deferralNoted = 1;
    if (0 != statusLineDrawn) {
      WriteToStandardError("\r\x1b[K");
    }
    WriteToStandardError("\ntxpflash: stop requested; finishing the ");
    WriteToStandardError(uncutPassName);
    WriteToStandardError(" first, since stopping half-way would leave the adapter unusable\n");
  }
  errno = savedErrno;
}

bool StartedIgnored(int signalNumber) {
  struct sigaction current {};
  return 0 == sigaction(signalNumber, nullptr, &current) && SIG_IGN == current.sa_handler;
}

void CatchStopSignal(int signalNumber, const sigset_t& blocked) {
  if (StartedIgnored(signalNumber)) {
    return;
  }
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  // No stop signal interrupts the handler, so the note is written once.
  action.sa_mask = blocked;
  // No SA_RESTART: a console read waiting for the operator returns at once.
  action.sa_flags = 0;
  sigaction(signalNumber, &action, nullptr);
}

// Every stop signal: what a handler blocks while it runs, and what a wait
// holds back while it checks the request.
sigset_t StopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signalNumber : STOP_SIGNALS) {
    sigaddset(&set, signalNumber);
  }
  for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) {
    sigaddset(&set, signalNumber);
  }
  return set;
}

// The stop signals are held back from the check of the request until ppoll
// lets them in again, in one step with the wait: a signal that arrives just
// before the wait ends it at once instead of being missed.
bool WaitUnlessStopped(pollfd* fds, size_t count, const timespec* timeout) {
  sigset_t stops = StopSignalSet();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &stops, &previous);
  bool waited = 0 == stopSignal && (ppoll(fds, count, timeout, &previous) >= 0 || EINTR != errno);
  int fault = waited ? errno : EINTR;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = fault;
  return waited && 0 == stopSignal;
}

// A held lock has no descriptor to wait on: it is tried again this often.
constexpr int LOCK_RETRY_MILLISECONDS = 10;

}  // namespace

bool SleepUnlessStopped(int milliseconds) {
  timespec timeout{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  return WaitUnlessStopped(nullptr, 0, &timeout);
}

bool WaitForInputUnlessStopped(int fd) {
  pollfd descriptor{fd, POLLIN, 0};
  return WaitUnlessStopped(&descriptor, 1, nullptr);
}

bool WaitForInputsUnlessStopped(pollfd* fds, size_t count, int timeoutMilliseconds) {
  if (timeoutMilliseconds < 0) {
    return WaitUnlessStopped(fds, count, nullptr);
  }
  timespec timeout{timeoutMilliseconds / 1000, (timeoutMilliseconds % 1000) * 1000000L};
  return WaitUnlessStopped(fds, count, &timeout);
}

int LockUnlessStopped(int fd, int operation) {
  while (0 != flock(fd, operation | LOCK_NB)) {
    if (EWOULDBLOCK != errno && EINTR != errno) {
      return -1;
    }
    if (!SleepUnlessStopped(LOCK_RETRY_MILLISECONDS)) {
      errno = EINTR;
      return -1;
    }
  }
  return 0;
}

void InstallStopHandlers() {
  for (int signalNumber : IGNORED_SIGNALS) {
    signal(signalNumber, SIG_IGN);
  }
  sigset_t blocked = StopSignalSet();
  for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
    if (1 == sigismember(&blocked, signalNumber)) {
      CatchStopSignal(signalNumber, blocked);
    }
  }
}

bool StopRequested() { return (stopSignal != 0 || faultStop != 0) && 0 == uncutPassDepth; }

bool StopWasRequested() { return stopSignal != 0; }

int StopSignalNumber() { return stopSignal; }

void RequestStopForFault() { faultStop = 1; }

bool StopWasRequestedForFault() { return faultStop != 0; }

void FormatSignalName(int signalNumber, char (&name)[SIGNAL_NAME_SIZE]) {
  const char* abbreviation = sigabbrev_np(signalNumber);
  if (signalNumber == SIGRTMIN) {
    snprintf(name, sizeof name, "SIGRTMIN");
  } else if (signalNumber > SIGRTMIN && signalNumber <= SIGRTMAX) {
    snprintf(name, sizeof name, "SIGRTMIN+%d", signalNumber - SIGRTMIN);
  } else if (nullptr != abbreviation) {
    snprintf(name, sizeof name, "SIG%s", abbreviation);
  } else {
    snprintf(name, sizeof name, "signal %d", signalNumber);
  }
}

void SetStatusLineDrawn(bool drawn) { statusLineDrawn = drawn ? 1 : 0; }

bool StatusLineDrawn() { return 0 != statusLineDrawn; }

void BeginUncutPass(const char* what) {
  uncutPassName = what;
  uncutPassDepth = uncutPassDepth + 1;
}

void EndUncutPass() { uncutPassDepth = uncutPassDepth - 1; }

void LeaveDeferralNoteToOthers() { deferralNoted = 1; }

void ResetStopRequest() {
  stopSignal = 0;
  faultStop = 0;
  uncutPassDepth = 0;
  deferralNoted = 0;
}
