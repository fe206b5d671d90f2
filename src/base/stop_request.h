// Stopping a run on a signal without leaving an adapter half-way through a
// chip sequence. A signal that would end the program only sets a request; the
// program stops at the next point between chip commands, or, inside a pass
// that must not be cut short (a flash erase-and-program pass and its
// verification, a NOVRAM whole-image write and its read-back), when that pass
// ends. SIGPIPE and SIGXFSZ are ignored for the whole run, so that a write to a
// reader that has gone, or past the file-size limit, fails and is dealt with
// like any other failed write.
#pragma once

#include <poll.h>

#include <cstddef>

// The signals that ask for a stop: the operator's SIGINT (Ctrl-C) and SIGQUIT
// (Ctrl-\), SIGTERM, SIGHUP when the terminal or session goes, and every other
// signal whose default would end the program from outside it: SIGUSR1,
// SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR, SIGIO, SIGSTKFLT and
// the real-time signals. A signal the program was started with ignored (a run
// under nohup) stays ignored. Signals of a fault in the program itself
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT) keep their
// default: going on after one of them is not safe either.
void InstallStopHandlers();

// True once a stop has been asked for and no uncut pass is running: the caller
// is at a point between chip commands and ends its operation with a failure.
bool StopRequested();

// True once a stop has been asked for, deferred or not.
bool StopWasRequested();

// A fault beside the adapter that the run must not go on past (the trace can
// no longer be written) ends it as a stop does, at the next point between
// chip commands and never inside an uncut pass: StopRequested() turns true.
// No signal asked for it, so StopWasRequested() stays false; the caller has
// said what went wrong, and the run's exit status is 1.
void RequestStopForFault();
bool StopWasRequestedForFault();

// The signal that asked for the stop, 0 when none did.
int StopSignalNumber();

// A signal's name as the operator knows it: "SIGTERM", "SIGRTMIN+2".
constexpr int SIGNAL_NAME_SIZE = 24;
void FormatSignalName(int signalNumber, char (&name)[SIGNAL_NAME_SIZE]);

// Waits that a stop request ends. A stop signal that arrives at any moment,
// even just before the wait begins, ends it at once; so does any other signal
// that breaks a wait (errno EINTR then).

// Sleeps for milliseconds. False when a stop or a signal ended the sleep.
bool SleepUnlessStopped(int milliseconds);

// Waits until fd has input to read, or its end. False when a stop or a signal
// ended the wait.
bool WaitForInputUnlessStopped(int fd);

// Waits until one of the count descriptors of fds has input or its end (their
// revents say which), or for timeoutMilliseconds (-1: as long as it takes).
// False when a stop or a signal ended the wait.
bool WaitForInputsUnlessStopped(pollfd* fds, size_t count, int timeoutMilliseconds);

// flock(fd, operation) for LOCK_EX or LOCK_SH, waiting while another program
// holds the lock. Returns 0 once it is held; -1 with errno EINTR when a stop
// or a signal ended the wait, or with the lock's own error.
int LockUnlessStopped(int fd, int operation);

// A line on standard error that is redrawn in place (the progress line): its
// owner says while one is drawn, so that the note a stop signal writes clears
// it first.
void SetStatusLineDrawn(bool drawn);
bool StatusLineDrawn();

// Brackets a pass that a stop must not cut short; what names it in the note
// printed on standard error when a stop arrives during it.
void BeginUncutPass(const char* what);
void EndUncutPass();

// The note that a stop waits for a pass is given by another process that
// speaks for this one (a station run's, for each adapter's): none is written here.
void LeaveDeferralNoteToOthers();

// Forgets a request, for tests.
void ResetStopRequest();
