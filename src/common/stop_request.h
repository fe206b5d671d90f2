// Stopping a run on SIGINT or SIGTERM without leaving an adapter half-way
// through a chip sequence. The signal only sets a request; the program stops
// at the next point between chip commands, or, inside a pass that must not be
// cut short (a flash erase-and-program pass and its verification, a NOVRAM
// whole-image write and its read-back), when that pass ends.
#pragma once

void InstallStopHandlers();

// True once a stop has been asked for and no uncut pass is running: the caller
// is at a point between chip commands and ends its operation with a failure.
bool StopRequested();

// True once a stop has been asked for, deferred or not.
bool StopWasRequested();

// The signal that asked for the stop, 0 when none did.
int StopSignalNumber();

// Brackets a pass that a stop must not cut short; what names it in the note
// printed on standard error when a stop arrives during it.
void BeginUncutPass(const char* what);
void EndUncutPass();

// Forgets a request, for tests.
void ResetStopRequest();
