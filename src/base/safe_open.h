// Opening files without trusting the directory they lie in. The program may run
// as root in a shop directory that other users can write to; any name there
// can be a planted symbolic link, a second name of someone else's file, a FIFO
// that never answers or a file another user changes under the run. Every file
// the program opens goes through here, and what is done to a file afterwards
// (a look at what its name is now, a rename, a removal) is done relative to
// the directory it was found in, never by its name again.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

#include "base/unique_fd.h"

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

// Why a file could not be opened: refused by a check (errno EPERM, or EISDIR
// for a directory), or by the system with its own errno.
class SafeOpenError {
 public:
  SafeOpenError() = default;
  static SafeOpenError System(int code) { return SafeOpenError(code, ""); }
  static SafeOpenError Refused(std::string reason, int code);

  int code() const { return code_; }  // 0 when nothing failed
  bool refused() const { return !refusal_.empty(); }
  // Why a check refused the file, as the end of a sentence naming it ("it is
  // a symbolic link"); empty when the system refused.
  const std::string& refusal() const { return refusal_; }
  // The refusal, or the system's error text.
  std::string text() const;

 private:
  SafeOpenError(int code, std::string refusal) : code_(code), refusal_(std::move(refusal)) {}
  int code_ = 0;
  std::string refusal_;
};

// A file SafeOpen opened: its descriptor, the descriptor (O_PATH) of the
// directory it was found in, and its name there. Both descriptors close when
// it goes, unless the caller has taken them.
class SafeFile {
 public:
  SafeFile(txp::UniqueFd fd, txp::UniqueFd directory, std::string name)
      : fd_(std::move(fd)), directory_(std::move(directory)), name_(std::move(name)) {}
  explicit SafeFile(SafeOpenError error) : error_(std::move(error)) {}

  bool ok() const { return fd_.valid(); }
  const SafeOpenError& error() const { return error_; }
  int fd() const { return fd_.get(); }
  int directory() const { return directory_.get(); }
  const std::string& name() const { return name_; }

  // The descriptors for a holder of the caller's (a stream, a plain struct),
  // which then closes them.
  int ReleaseFd() { return fd_.Release(); }
  int ReleaseDirectory() { return directory_.Release(); }

 private:
  txp::UniqueFd fd_;
  txp::UniqueFd directory_;
  std::string name_;
  SafeOpenError error_;
};

// Opens path for purpose, close-on-exec, never becoming the controlling
// terminal; a file made gets newMode (the umask may take bits away, never add
// them). Nothing is written to a file before it passes the checks.
SafeFile SafeOpen(const char* path, SafeOpenPurpose purpose, mode_t newMode = NEW_FILE_MODE);

// True while name, in directory, is the file open on fd: nobody has removed it
// or put another file in its place.
bool NameIsFileAt(int directory, const char* name, int fd);

// Removes name from directory, but only while it is the file open on fd.
// Returns 0 when it was removed, -1 with errno set.
int RemoveNameOfFileAt(int directory, const char* name, int fd);

// A file written whole beside the one it replaces, then renamed over it, so
// that a reader finds the old file or the new one, never half of one, and a
// symbolic link in its place is replaced rather than followed. The new file
// is removed when the replacement goes without having been committed.
class FileReplacement {
 public:
  FileReplacement() = default;
  explicit FileReplacement(SafeOpenError error) : error_(std::move(error)) {}
  FileReplacement(txp::UniqueFd directory, std::string finalName, std::string temporaryName,
                  txp::UniqueFd fd);
  ~FileReplacement() { Abandon(); }
  FileReplacement(FileReplacement&& other) noexcept { *this = std::move(other); }
  FileReplacement& operator=(FileReplacement&& other) noexcept;

  // True while a new file is pending.
  bool ok() const { return pending_; }
  const SafeOpenError& error() const { return error_; }
  // Where both names lie, and the name the new file takes there; kept once
  // the replacement is committed, for what the caller does beside it.
  int directory() const { return directory_.get(); }
  const std::string& name() const { return finalName_; }
  // The new file's descriptor, until the caller takes it to write through.
  int fd() const { return fd_.get(); }
  int ReleaseFd() { return fd_.Release(); }

  // After the new file's last write through fd: its data reach the disk, it
  // takes the old file's place and the directory entry is synced too. On
  // failure the new file is removed, the old one left as it was, and error()
  // says why. Returns 0 on success, -1 with errno set. The replacement is over
  // either way.
  int Commit(int fd);
  // Removes the new file; the old one stays.
  void Abandon();

 private:
  int Fail(int code);

  txp::UniqueFd directory_;
  std::string finalName_;
  std::string temporaryName_;
  txp::UniqueFd fd_;
  bool pending_ = false;
  SafeOpenError error_;
};

// Checks what is now at path (nothing, or a regular file or symbolic link of
// the caller's own that passes the checks above) and opens a new file beside
// it, read and write, with newMode.
FileReplacement BeginReplacement(const char* path, mode_t newMode);

// A stream on fd, a descriptor the caller took from a safe open, with
// fdopen's mode; null when fd is -1, or when fdopen fails, fd being closed
// then.
FILE* StreamOf(int fd, const char* mode);

// Syncs the entries of directory, relative to the directory descriptor at (or
// AT_FDCWD), so that a file just made or renamed there survives a power cut.
// Returns 0 on success, -1 with errno set.
int SyncDirectoryAt(int at, const char* directory);
