// Opening files without trusting the directory they lie in. The program may run
// as root in a shop directory that other users can write to; any name there
// can be a planted symbolic link, a second name of someone else's file, a FIFO
// that never answers or a file another user changes under the run. Every file
// the program opens goes through here.
#pragma once

#include <sys/types.h>

#include <cstdio>

constexpr mode_t NEW_FILE_MODE = 0644;   // readable by others, writable only by the owner
constexpr mode_t KEPT_FILE_MODE = 0600;  // a file only its owner may read

// What a file is opened for. An input is one the operator chose (a definition,
// value or ROM file): a symbolic link to it is followed, but what it reaches
// must be a regular file owned by the caller or root that nobody else can
// write to. Every other kind is a file the program writes or reads back
// as its own: no symbolic link is followed in its last component, nor in a
// directory of its name that others can write to, and an existing file must
// be a regular file with one name, owned by the caller (or root) and writable
// by nobody else.
enum SafeOpenPurpose {
  OPEN_INPUT,       // read only
  OPEN_READ_BACK,   // read only
  OPEN_READ_WRITE,  // an existing file read and written in place
  OPEN_APPEND,      // appended to; made when missing
  OPEN_CREATE_NEW,  // made; never an existing file
  OPEN_OVERWRITE,   // read and written; made when missing, emptied once it is found safe
};

// Opens path for purpose, close-on-exec, never becoming the controlling
// terminal; a file made gets newMode (the umask may take bits away, never add
// them). Returns the descriptor, or -1 with errno set. When the file was
// refused by a check rather than by the system, errno is EPERM (EISDIR for a
// directory) and SafeOpenRefusal() says why. Nothing is written to a file before it passes.
int SafeOpen(const char* path, SafeOpenPurpose purpose, mode_t newMode);

// Why the last refused open refused its file, as the end of a sentence naming
// the file ("is a symbolic link"); empty after an open the system refused.
const char* SafeOpenRefusal();

// The reason the last SafeOpen (or BeginReplacement) of path failed: the
// refusal or the system's error text.
const char* SafeOpenFailure();

// A file written whole beside the one it replaces, then renamed over it, so
// that a reader finds the old file or the new one, never half of one, and a
// symbolic link in its place is replaced rather than followed.
struct FileReplacement {
  int directory;  // where both names lie; -1 when none is pending
  char finalName[256];
  char temporaryName[256];
};

// Checks what is now at path (nothing, or a regular file or symbolic link of
// the caller's own that passes the checks above) and opens a new file beside
// it, read and write, with newMode. Returns the new file's descriptor, or -1
// as SafeOpen does.
int BeginReplacement(const char* path, mode_t newMode, FileReplacement* replacement);

// After the new file's last write: its data reach the disk, it takes the old
// file's place and the directory entry is synced too. On failure the new file
// is removed and the old one left as it was. Returns 0 on success, -1 with
// errno set. The descriptor stays the caller's to close.
int CommitReplacement(int fd, FileReplacement* replacement);

// Removes the new file and forgets the replacement; the old file stays.
void AbandonReplacement(FileReplacement* replacement);

// A stream on fd, the descriptor SafeOpen returned, with fdopen's mode; null
// when fd is -1, or when fdopen fails, fd being closed then.
FILE* StreamOf(int fd, const char* mode);

// Syncs the entries of directory, relative to the directory descriptor at (or
// AT_FDCWD), so that a file just made or renamed there survives a power cut.
// Returns 0 on success, -1 with errno set.
int SyncDirectoryAt(int at, const char* directory);
