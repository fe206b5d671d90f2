// Files as a DOS disk holds them: names found whatever their case, text lines
// ending in CR LF or LF alone, and a Ctrl-Z ending a text file.
#pragma once

#include <cstdio>
#include <memory>

// Opens name, relative to the current directory unless it holds a directory
// part. The name as given is tried first; when no such file exists, a file in
// the same directory whose name differs only in letter case is taken. A mode
// that creates ("w...") overwrites an existing file of that name whatever its
// case, keeping the name it has, as DOS does; only when there is none is the
// name as given made. Further case variants are removed, so that one remains.
FILE* OpenDosFile(const char* name, const char* mode);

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
void CloseDosFile(FILE** file);

struct FileCloser {
  void operator()(FILE* file) const {
    if (file != nullptr) {
      fclose(file);
    }
  }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;
