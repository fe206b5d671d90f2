// The TXP_TRACE file, opened for appending without trusting its name: it may
// lie in a directory that other users can write to.
#pragma once

#include <cstdio>
#include <string>

// The stream, or null with errno set and *why (when given) saying why: the
// refusal or the system's error text. No symbolic link is followed in its last
// component, nor in a directory of its name that others can write to; only a
// regular file is appended to (a pipe or a device never blocks the run), and
// an existing file must be the caller's (or root's), with one name, writable
// by nobody else, and new or empty, or a trace already (its first line is a
// trace line). A new file is readable by others but writable only by its
// owner.
FILE* OpenTraceFile(const char* path, std::string* why = nullptr);
