// The TXP_TRACE file, opened for appending without trusting its name: it may
// lie in a directory that other users can write to.
#pragma once

#include <cstdio>

// The stream, or null with errno set. A symbolic link in the last place of the
// name is never followed, only a regular file is appended to (a pipe or a
// device never blocks the run), and a program running as root refuses a file
// that another user owns or that has a second name, either of which could
// make it write into a file that is not the caller's own. A new file is
// readable by others but writable only by its owner.
FILE* OpenTraceFile(const char* path);
