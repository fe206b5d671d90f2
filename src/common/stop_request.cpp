/*
 * The signal handler only stores the signal's number, and the run polls for it; a depth counter of
 * open uncut passes hides the request from StopRequested until the last one ends.
 */
#include "common/stop_request.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t stopSignal = 0;
volatile sig_atomic_t uncutPassDepth = 0;
volatile sig_atomic_t deferralNoted = 0;
const char* volatile uncutPassName = "";

void WriteToStandardError(const char* text) {
  ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
  (void)ignored;
}

// Only async-signal-safe calls here.
void OnStopSignal(int signalNumber) {
  // A later signal overwrites the number: SIGINT, then SIGTERM, leaves SIGTERM.
  stopSignal = signalNumber;
  // The note is printed once; further signals stay silent until ResetStopRequest.
  if (uncutPassDepth > 0 && !deferralNoted) {
    deferralNoted = 1;
    WriteToStandardError("\ntxpflash: stop requested; finishing the ");
    WriteToStandardError(uncutPassName);
    WriteToStandardError(" first, since stopping half-way would leave the adapter unusable\n");
  }
}

}  // namespace

void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a console read waiting for the operator returns at once.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() { return stopSignal != 0 && 0 == uncutPassDepth; }

bool StopWasRequested() { return stopSignal != 0; }

int StopSignalNumber() { return stopSignal; }

void BeginUncutPass(const char* what) {
  // Set before the depth rises, or a signal between the two lines would print a stale or empty
  // name.
  uncutPassName = what;
  uncutPassDepth = uncutPassDepth + 1;
}

void EndUncutPass() { uncutPassDepth = uncutPassDepth - 1; }

void ResetStopRequest() {
  stopSignal = 0;
  uncutPassDepth = 0;
  deferralNoted = 0;
}
