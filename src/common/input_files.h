// The files the operator chose for a run (definition, value and ROM files,
// /N, /O): each is opened once, checked on the descriptor it was opened as,
// read whole and kept in memory, so every adapter of the run reads the same
// bytes, whatever happens to the file meanwhile.
#pragma once

#include <cstdio>

// Opens name, found whatever its letter case, and keeps its bytes; false, with
// a line on standard error naming the file and why, when it is refused: not
// a regular file, another user's, writable by others, larger than any input,
// or one of two files whose names differ only in case. A file that is missing
// or cannot be read is kept as such, for the operation that needs it to say.
bool HoldInputFile(const char* name);

// A stream (mode "r" or "rb") on name: on the bytes HoldInputFile holds, or,
// for a name not held, on the one descriptor opened and checked now. Null,
// with errno set, when it is missing, cannot be read or is refused (the
// refusal named on standard error).
FILE* OpenInputFile(const char* name, const char* mode);

// Drops every file held, at the end of the run.
void ForgetInputFiles();
