// Every name is walked one directory at a time from a directory descriptor, so
// that what was checked is what is opened: nobody can swap a directory of the
// name for a link between the check and the open. A symbolic link met on the
// way is followed only where it lies in a directory that nobody else can
// write to (as "/var/run" may be), since only there it cannot have been
// planted.
#include "base/safe_open.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int MAX_LINK_HOPS = 40;  // as the kernel allows in one name
constexpr int COMMON_FLAGS = O_NOCTTY | O_CLOEXEC;
constexpr int TEMPORARY_NAME_TRIES = 100;
constexpr char TEMPORARY_LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";

char Refusal[PATH_MAX + 128];
char Failure[PATH_MAX + 128];

int Refuse(const char* reason, int fault = EPERM) {
  snprintf(Refusal, sizeof Refusal, "%s", reason);
  snprintf(Failure, sizeof Failure, "%s", reason);
  errno = fault;
  return -1;
}


int FailWithErrno() {
  int fault = errno;
  Refusal[0] = '\0';
  snprintf(Failure, sizeof Failure, "%s", strerror(fault));
  errno = fault;
  return -1;
}

bool TrustedOwner(uid_t owner) { return geteuid() == owner || 0 == owner; }

bool OthersCanWrite(const struct stat& file) { return 0 != (file.st_mode & (S_IWGRP | S_IWOTH)); }

const char* TypeRefusal(const struct stat& file) {
  if (S_ISLNK(file.st_mode)) {
    return "it is a symbolic link";
  }
  if (S_ISDIR(file.st_mode)) {
    return "it is a directory";
  }
  if (S_ISFIFO(file.st_mode)) {
    return "it is a FIFO";
  }
  if (S_ISCHR(file.st_mode) || S_ISBLK(file.st_mode)) {
    return "it is a device";
  }
  return "it is not a regular file";
}

// A directory keeps the system's own error, as the system would have refused
// to read it as a file too.
int RefuseType(const struct stat& file) {
  return Refuse(TypeRefusal(file), S_ISDIR(file.st_mode) ? EISDIR : EPERM);
}

// Null when the program may take the file as its own.
const char* OwnFileRefusal(const struct stat& file) {
  if (!S_ISREG(file.st_mode)) {
    return TypeRefusal(file);
  }
  if (!TrustedOwner(file.st_uid)) {
    return "it belongs to another user";
  }
  if (1 != file.st_nlink) {
    return "it has more than one name (a hard link)";
  }
  if (OthersCanWrite(file)) {
    return "other users can write to it";
  }
  return nullptr;
}

// Where a symbolic link in directory may be followed.
bool MayFollowLinkIn(int directory) {
  struct stat info {};
  return 0 == fstat(directory, &info) && TrustedOwner(info.st_uid) && !OthersCanWrite(info);
}

int OpenRoot(bool absolute) {
  return open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The next component of rest, taken off its front; empty at the end.
std::string TakeComponent(std::string* rest) {
  size_t start = rest->find_first_not_of('/');
  if (std::string::npos == start) {
    rest->clear();
    return "";
  }
  size_t end = rest->find('/', start);
  std::string component = rest->substr(start, end - start);
  rest->erase(0, std::string::npos == end ? std::string::npos : end);
  return component;
}

// Descends from *directory into the link named component, whose target is
// put in front of what is left of the name.
bool FollowLink(int* directory, const std::string& component, std::string* rest, int* hops) {
  if (!MayFollowLinkIn(*directory)) {
    std::string reason = "its directory is reached through the symbolic link " + component +
                         " in a directory other users can write to";
    Refuse(reason.c_str());
    return false;
  }
  if (++*hops > MAX_LINK_HOPS) {
    errno = ELOOP;
    FailWithErrno();
    return false;
  }
  char target[PATH_MAX];
  ssize_t length = readlinkat(*directory, component.c_str(), target, sizeof target - 1);
  if (length <= 0) {
    FailWithErrno();
    return false;
  }
  target[length] = '\0';
  if ('/' == target[0]) {
    int root = OpenRoot(true);
    if (root < 0) {
      FailWithErrno();
      return false;
    }
    close(*directory);
    *directory = root;
  }
  *rest = std::string(target) + "/" + *rest;
  return true;
}

// A descriptor (O_PATH) of the directory that holds path's last component,
// which goes to *last; -1 with errno set, or refused.
int OpenParentDirectory(const char* path, std::string* last) {
  std::string rest = path;
  size_t slash = rest.rfind('/');
  *last = std::string::npos == slash ? rest : rest.substr(slash + 1);
  rest = std::string::npos == slash ? "" : rest.substr(0, slash);
  if (last->empty() || "." == *last || ".." == *last) {
    errno = EISDIR;
    return FailWithErrno();
  }
  int directory = OpenRoot('/' == path[0]);
  if (directory < 0) {
    return FailWithErrno();
  }
  int hops = 0;
  for (std::string component = TakeComponent(&rest); !component.empty();
       component = TakeComponent(&rest)) {
    if ("." == component) {
      continue;
    }
    int next = openat(directory, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next >= 0) {
      close(directory);
      directory = next;
      continue;
    }
    struct stat info {};
    bool isLink = (ENOTDIR == errno || ELOOP == errno) &&
                  0 == fstatat(directory, component.c_str(), &info, AT_SYMLINK_NOFOLLOW) &&
                  S_ISLNK(info.st_mode);
    if (!isLink) {
      FailWithErrno();
      close(directory);
      return -1;
    }
    if (!FollowLink(&directory, component, &rest, &hops)) {
      int fault = errno;
      close(directory);
      errno = fault;
      return -1;
    }
  }
  return directory;
}

int FlagsFor(SafeOpenPurpose purpose) {
  switch (purpose) {
    case OPEN_INPUT:
    case OPEN_READ_BACK:
      return O_RDONLY;
    case OPEN_READ_WRITE:
      return O_RDWR;
    case OPEN_APPEND:
      return O_WRONLY | O_APPEND | O_CREAT;
    case OPEN_CREATE_NEW:
      return O_RDWR | O_CREAT | O_EXCL;
    case OPEN_OVERWRITE:
      return O_RDWR | O_CREAT;
  }
  return O_RDONLY;
}

// A FIFO would block the open, a device may act on being opened: both are
// turned away by the look before the open, and O_NONBLOCK covers one put in
// place meanwhile. The descriptor blocks again once it is known to be a file.
int Unblock(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || 0 != fcntl(fd, F_SETFL, flags & ~O_NONBLOCK)) {
    FailWithErrno();
    close(fd);
    return -1;
  }
  return fd;
}

int CloseAndRefuse(int fd, const char* reason) {
  close(fd);
  return Refuse(reason);
}

// Null when an input may be read: the file the name reaches, links followed,
// is a regular file that only its owner, the caller or root, can change.
const char* InputRefusal(const struct stat& file) {
  if (!S_ISREG(file.st_mode)) {
    return TypeRefusal(file);
  }
  if (!TrustedOwner(file.st_uid)) {
    return "it belongs to another user";
  }
  if (OthersCanWrite(file)) {
    return "other users can write to it";
  }
  return nullptr;
}

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file a checked O_PATH descriptor holds, opened to read. The descriptor's
// own entry in /proc reaches that very file, whatever the name now names;
// without /proc the name is opened again and must still reach it. A FIFO or a
// device is never opened: the check turned it away before.
int ReopenToRead(int pathFd, const char* path, const struct stat& checked) {
  char self[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d", pathFd);
  int fd = open(self, O_RDONLY | O_NONBLOCK | COMMON_FLAGS);
  if (fd < 0 && ENOENT == errno) {
    fd = open(path, O_RDONLY | O_NONBLOCK | COMMON_FLAGS);
  }
  if (fd < 0) {
    return FailWithErrno();
  }
  struct stat opened {};
  if (0 != fstat(fd, &opened)) {
    FailWithErrno();
    close(fd);
    return -1;
  }
  if (!SameInode(checked, opened)) {
    return CloseAndRefuse(fd, "it was replaced while it was being opened");
  }
  return Unblock(fd);
}

// Opened once, by descriptor: what is checked is what is read.
int OpenInput(const char* path) {
  int pathFd = open(path, O_PATH | O_CLOEXEC);
  if (pathFd < 0) {
    return FailWithErrno();
  }
  struct stat checked {};
  if (0 != fstat(pathFd, &checked)) {
    FailWithErrno();
    close(pathFd);
    return -1;
  }
  if (const char* refusal = InputRefusal(checked)) {
    close(pathFd);
    return S_ISDIR(checked.st_mode) ? RefuseType(checked) : Refuse(refusal);
  }
  int fd = ReopenToRead(pathFd, path, checked);
  int fault = errno;
  close(pathFd);
  errno = fault;
  return fd;
}

int OpenOwnIn(int directory, const std::string& name, SafeOpenPurpose purpose, mode_t newMode) {
  struct stat before {};
  if (0 == fstatat(directory, name.c_str(), &before, AT_SYMLINK_NOFOLLOW)) {
    if (!S_ISREG(before.st_mode)) {
      return RefuseType(before);
    }
  } else if (ENOENT != errno) {
    return FailWithErrno();
  }
  int fd = openat(directory, name.c_str(), FlagsFor(purpose) | O_NOFOLLOW | O_NONBLOCK | COMMON_FLAGS,
                  newMode);
  if (fd < 0) {
    return ELOOP == errno ? Refuse("it is a symbolic link") : FailWithErrno();
  }
  struct stat opened {};
  if (0 != fstat(fd, &opened)) {
    FailWithErrno();
    close(fd);
    return -1;
  }
  // Another program removed the name between the open and the look: the file
  // is gone, as if the open had come a moment later.
  if (0 == opened.st_nlink) {
    close(fd);
    errno = ENOENT;
    return FailWithErrno();
  }
  if (const char* refusal = OwnFileRefusal(opened)) {
    return CloseAndRefuse(fd, refusal);
  }
  if (OPEN_OVERWRITE == purpose && 0 != ftruncate(fd, 0)) {
    FailWithErrno();
    close(fd);
    return -1;
  }
  return Unblock(fd);
}

// What is at name may be replaced: nothing, a file the program may take as its
// own, or a symbolic link of the caller's (the link goes, its target stays).
bool Replaceable(int directory, const std::string& name) {
  struct stat info {};
  if (0 != fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW)) {
    if (ENOENT == errno) {
      return true;
    }
    FailWithErrno();
    return false;
  }
  if (S_ISLNK(info.st_mode)) {
    if (!TrustedOwner(info.st_uid)) {
      Refuse("it is a symbolic link of another user");
      return false;
    }
    return true;
  }
  if (const char* refusal = OwnFileRefusal(info)) {
    Refuse(refusal);
    return false;
  }
  return true;
}

bool RandomSuffix(char* suffix, size_t length) {
  unsigned char bytes[16];
  if (length > sizeof bytes || static_cast<ssize_t>(length) != getrandom(bytes, length, 0)) {
    return false;
  }
  for (size_t i = 0; i < length; ++i) {
    suffix[i] = TEMPORARY_LETTERS[bytes[i] % (sizeof TEMPORARY_LETTERS - 1)];
  }
  suffix[length] = '\0';
  return true;
}

int CreateTemporary(FileReplacement* replacement, mode_t newMode) {
  for (int attempt = 0; attempt < TEMPORARY_NAME_TRIES; ++attempt) {
    char suffix[8];
    if (!RandomSuffix(suffix, 6)) {
      return FailWithErrno();
    }
    int length = snprintf(replacement->temporaryName, sizeof replacement->temporaryName,
                          ".%s.%s", replacement->finalName, suffix);
    if (length < 0 || NAME_MAX < length) {
      errno = ENAMETOOLONG;
      return FailWithErrno();
    }
    int fd = openat(replacement->directory, replacement->temporaryName,
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | COMMON_FLAGS, newMode);
    if (fd >= 0 || EEXIST != errno) {
      return fd >= 0 ? fd : FailWithErrno();
    }
  }
  errno = EEXIST;
  return FailWithErrno();
}

void ForgetReplacement(FileReplacement* replacement) {
  if (replacement->directory >= 0) {
    close(replacement->directory);
  }
  replacement->directory = -1;
}

}  // namespace

int SafeOpen(const char* path, SafeOpenPurpose purpose, mode_t newMode) {
  if (OPEN_INPUT == purpose) {
    return OpenInput(path);
  }
  std::string last;
  int directory = OpenParentDirectory(path, &last);
  if (directory < 0) {
    return -1;
  }
  int fd = OpenOwnIn(directory, last, purpose, newMode);
  int fault = errno;
  close(directory);
  errno = fault;
  return fd;
}

const char* SafeOpenRefusal() { return Refusal; }

const char* SafeOpenFailure() { return Failure; }

int BeginReplacement(const char* path, mode_t newMode, FileReplacement* replacement) {
  replacement->directory = -1;
  std::string last;
  int directory = OpenParentDirectory(path, &last);
  if (directory < 0) {
    return -1;
  }
  if (last.size() >= sizeof replacement->finalName) {
    close(directory);
    errno = ENAMETOOLONG;
    return FailWithErrno();
  }
  if (!Replaceable(directory, last)) {
    int fault = errno;
    close(directory);
    errno = fault;
    return -1;
  }
  replacement->directory = directory;
  snprintf(replacement->finalName, sizeof replacement->finalName, "%s", last.c_str());
  int fd = CreateTemporary(replacement, newMode);
  if (fd < 0) {
    int fault = errno;
    ForgetReplacement(replacement);
    errno = fault;
  }
  return fd;
}

int CommitReplacement(int fd, FileReplacement* replacement) {
  if (0 != fsync(fd) || 0 != renameat(replacement->directory, replacement->temporaryName,
                                      replacement->directory, replacement->finalName)) {
    AbandonReplacement(replacement);  // keeps errno
    return FailWithErrno();
  }
  int synced = SyncDirectoryAt(replacement->directory, ".");
  int fault = errno;
  ForgetReplacement(replacement);
  errno = fault;
  return 0 == synced ? 0 : FailWithErrno();
}

void AbandonReplacement(FileReplacement* replacement) {
  if (replacement->directory < 0) {
    return;
  }
  int fault = errno;
  unlinkat(replacement->directory, replacement->temporaryName, 0);
  ForgetReplacement(replacement);
  errno = fault;
}

// An O_PATH descriptor cannot be synced: the directory is opened for it.
int SyncDirectoryAt(int at, const char* directory) {
  int readable = openat(at, directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable < 0) {
    return -1;
  }
  // A file system that cannot sync a directory (EINVAL) keeps its entries by
  // its own means.
  int synced = fsync(readable);
  int fault = errno;
  close(readable);
  errno = fault;
  return 0 == synced || EINVAL == fault ? 0 : -1;
}

FILE* StreamOf(int fd, const char* mode) {
  if (fd < 0) {
    return nullptr;
  }
  FILE* file = fdopen(fd, mode);
  if (nullptr == file) {
    close(fd);
  }
  return file;
}
