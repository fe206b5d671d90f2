// Files as a DOS disk holds them: names found whatever their case, text lines
// ending in CR LF or LF alone, and a Ctrl-Z ending a text file.
#pragma once

#include <cstdio>
#include <memory>

#include "base/safe_open.h"

// Opens name, relative to the current directory unless it holds a directory
// part. The name as given is tried first; when no such file exists, a file in
// the same directory whose name differs only in letter case is taken. A mode
// that reads ("r") opens an input (src/common/input_files.h): a regular file
// of the caller's or root's that nobody else can write to, reached through
// links, and never one of two files whose names differ only in case; one
// that appends ("a") a file of the program's own.
// A mode that creates ("w...") opens a work file of the program's own (mode
// 0600) and empties it: an existing file of that name whatever its case,
// keeping the name it has, as DOS does; only when there is none is the name as
// given made. Further case variants are removed, so that one remains. A file
// refused as unsafe (src/base/safe_open.h) is named on standard error, with
// the reason.
FILE* OpenDosFile(const char* name, const char* mode);

// Opens a new file that is to replace name whole (mode "w..." as for fopen):
// the old file, found whatever its case as OpenDosFile finds it, stays as it
// was until CommitDosFile puts the new one, written in full, in its place
// under the name the old one had. CloseDosFile, or the UniqueFile holding it,
// drops the new file instead.
FILE* ReplaceDosFile(const char* name, const char* mode);

// Ends a file from ReplaceDosFile: its buffer, data and directory entry reach
// the disk and it takes the old file's place. On failure (a full disk, a
// write that failed before) the old file stays. Returns 0 on success; *file
// is closed and null either way.
int CommitDosFile(FILE** file);

// The name under which name is found, whatever its letter case: name itself
// when it exists, else a case variant of it (copied into found, PATH_MAX
// bytes), else name, for a file not there yet. Opens nothing.
const char* FindDosName(const char* name, char* found);

// The name under which an input is found, as FindDosName finds it, into
// found (PATH_MAX bytes). False when two files answer to it, name itself or
// case variants of it, which the other one's name then goes to other
// (PATH_MAX bytes): an input is never chosen from two.
bool FindInputName(const char* name, char* found, char* other);

// When the safe open of name failed with error, a refusal as unsafe, names it
// on standard error with the reason; nothing otherwise. errno is kept.
void SayIfRefused(const char* name, const SafeOpenError& error);

// Deletes name, or a file whose name differs only in case. Returns 0 on success.
int RemoveDosFile(const char* name);

// Makes what was written to file, opened as name, survive a power cut: the
// stream's buffer, the file's data and the directory entry that names it reach
// the disk. Returns 0 on success.
int SyncDosFile(FILE* file, const char* name);

// Reads the next character of a text file: a CR before LF is dropped and a
// Ctrl-Z (0x1A) reads as the end of the file. Returns EOF at the end.
int ReadDosChar(FILE* file);

// Closes *file when it is open and leaves it null, for the program-wide
// streams (DefinitionFile, ImageFile) that more than one way out must close.
// A replacement not committed is dropped.
void CloseDosFile(FILE** file);

struct FileCloser {
  void operator()(FILE* file) const { CloseDosFile(&file); }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;
