// The directory that holds a name is opened first, and everything after that
// is relative to its descriptor, so that what was checked is what is opened:
// nobody can swap a directory of the name for a link between the check and
// the open. Where the kernel resolves a name with no symbolic link in it at
// all (openat2 with RESOLVE_NO_SYMLINKS), it opens that directory in one
// step. Otherwise (an older kernel, or a link on the way) the name is walked
// one directory at a time, and a link met on the way is followed only where
// it lies in a directory that nobody else can write to (as "/var/run" may
// be), since only there it cannot have been planted.
#include "base/safe_open.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

using txp::UniqueFd;

namespace {

constexpr int MAX_LINK_HOPS = 40;  // as the kernel allows in one name
constexpr int COMMON_FLAGS = O_NOCTTY | O_CLOEXEC;
constexpr int DIRECTORY_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
constexpr int TEMPORARY_NAME_TRIES = 100;
constexpr int TEMPORARY_SUFFIX_LENGTH = 6;
constexpr char TEMPORARY_LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";

SafeOpenError Refuse(const char* reason) { return SafeOpenError::Refused(reason, EPERM); }

SafeOpenError SystemError() { return SafeOpenError::System(errno); }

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
SafeOpenError RefuseType(const struct stat& file) {
  return SafeOpenError::Refused(TypeRefusal(file), S_ISDIR(file.st_mode) ? EISDIR : EPERM);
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

UniqueFd OpenRoot(bool absolute) { return UniqueFd(open(absolute ? "/" : ".", DIRECTORY_FLAGS)); }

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

// A name split where its last component begins.
struct SplitPath {
  std::string directory;  // "" for the current directory
  std::string last;
};

SplitPath Split(const char* path) {
  std::string whole = path;
  size_t slash = whole.rfind('/');
  if (std::string::npos == slash) {
    return {"", whole};
  }
  return {whole.substr(0, 0 == slash ? 1 : slash), whole.substr(slash + 1)};
}

bool NamesNoFile(const std::string& last) { return last.empty() || "." == last || ".." == last; }

// One walk down a name, from the directory where it starts.
class DirectoryWalk {
 public:
  explicit DirectoryWalk(const std::string& directory)
      : rest_(directory), current_(OpenRoot(!directory.empty() && '/' == directory[0])) {}

  // The directory the whole name leads to, or the error that stopped the walk.
  SafeOpenError Walk(UniqueFd* reached) {
    if (!current_.valid()) {
      return SystemError();
    }
    for (std::string component = TakeComponent(&rest_); !component.empty();
         component = TakeComponent(&rest_)) {
      if ("." == component) {
        continue;
      }
      SafeOpenError error = Descend(component);
      if (0 != error.code()) {
        return error;
      }
    }
    *reached = std::move(current_);
    return SafeOpenError();
  }

 private:
  SafeOpenError Descend(const std::string& component) {
    UniqueFd next(openat(current_.get(), component.c_str(), DIRECTORY_FLAGS | O_NOFOLLOW));
    if (next.valid()) {
      current_ = std::move(next);
      return SafeOpenError();
    }
    int fault = errno;
    struct stat info {};
    bool isLink = (ENOTDIR == fault || ELOOP == fault) &&
                  0 == fstatat(current_.get(), component.c_str(), &info, AT_SYMLINK_NOFOLLOW) &&
                  S_ISLNK(info.st_mode);
    return isLink ? FollowLink(component) : SafeOpenError::System(fault);
  }

  // The link's target is put in front of what is left of the name.
  SafeOpenError FollowLink(const std::string& component) {
    if (!MayFollowLinkIn(current_.get())) {
      std::string reason = "its directory is reached through the symbolic link " + component +
                           " in a directory other users can write to";
      return Refuse(reason.c_str());
    }
    if (++hops_ > MAX_LINK_HOPS) {
      return SafeOpenError::System(ELOOP);
    }
    char target[PATH_MAX];
    ssize_t length = readlinkat(current_.get(), component.c_str(), target, sizeof target - 1);
    if (length <= 0) {
      return SystemError();
    }
    target[length] = '\0';
    if ('/' == target[0]) {
      current_ = OpenRoot(true);
      if (!current_.valid()) {
        return SystemError();
      }
    }
    rest_ = std::string(target) + "/" + rest_;
    return SafeOpenError();
  }

  std::string rest_;
  UniqueFd current_;
  int hops_ = 0;
};

// The directory in one step, when no symbolic link lies on the way. A kernel
// without openat2 (ENOSYS) or without the flag (EINVAL) fails it as a link
// does; the walk then decides, and gives the error if there is one.
UniqueFd OpenWithoutLinks(const std::string& directory) {
  open_how how{};
  how.flags = DIRECTORY_FLAGS;
  how.resolve = RESOLVE_NO_SYMLINKS;
  return UniqueFd(static_cast<int>(
      syscall(SYS_openat2, AT_FDCWD, directory.empty() ? "." : directory.c_str(), &how, sizeof how)));
}

// The descriptor (O_PATH) of the directory that holds path's last component.
SafeOpenError OpenParentDirectory(const SplitPath& path, UniqueFd* directory) {
  if (NamesNoFile(path.last)) {
    return SafeOpenError::System(EISDIR);
  }
  *directory = OpenWithoutLinks(path.directory);
  if (directory->valid()) {
    return SafeOpenError();
  }
  return DirectoryWalk(path.directory).Walk(directory);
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
SafeOpenError Unblock(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || 0 != fcntl(fd, F_SETFL, flags & ~O_NONBLOCK)) {
    return SystemError();
  }
  return SafeOpenError();
}

SafeFile Opened(UniqueFd fd, UniqueFd directory, std::string name) {
  SafeOpenError error = Unblock(fd.get());
  if (0 != error.code()) {
    return SafeFile(std::move(error));
  }
  return SafeFile(std::move(fd), std::move(directory), std::move(name));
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
// without /proc the name is opened again in its directory and must still
// reach it. A FIFO or a device is never opened: the check turned it away
// before.
SafeOpenError ReopenToRead(int pathFd, int directory, const char* name,
                           const struct stat& checked, UniqueFd* fd) {
  char self[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d", pathFd);
  *fd = UniqueFd(open(self, O_RDONLY | O_NONBLOCK | COMMON_FLAGS));
  if (!fd->valid() && ENOENT == errno) {
    *fd = UniqueFd(openat(directory, name, O_RDONLY | O_NONBLOCK | COMMON_FLAGS));
  }
  struct stat opened {};
  if (!fd->valid() || 0 != fstat(fd->get(), &opened)) {
    return SystemError();
  }
  return SameInode(checked, opened) ? SafeOpenError()
                                    : Refuse("it was replaced while it was being opened");
}

// Opened once, by descriptor: what is checked is what is read. An input's name
// is followed through links, its directory's as well; a name that ends in a
// directory ("dir/", "..") is looked at whole.
SafeFile OpenInput(const char* path) {
  SplitPath split = Split(path);
  if (NamesNoFile(split.last)) {
    split = {path, "."};
  }
  UniqueFd directory(open(split.directory.empty() ? "." : split.directory.c_str(),
                          O_PATH | O_CLOEXEC));
  const char* name = split.last.c_str();
  UniqueFd pathFd(directory.valid() ? openat(directory.get(), name, O_PATH | O_CLOEXEC) : -1);
  struct stat checked {};
  if (!pathFd.valid() || 0 != fstat(pathFd.get(), &checked)) {
    return SafeFile(SystemError());
  }
  if (const char* refusal = InputRefusal(checked)) {
    return SafeFile(S_ISDIR(checked.st_mode) ? RefuseType(checked) : Refuse(refusal));
  }
  UniqueFd fd;
  SafeOpenError error = ReopenToRead(pathFd.get(), directory.get(), name, checked, &fd);
  if (0 != error.code()) {
    return SafeFile(std::move(error));
  }
  return Opened(std::move(fd), std::move(directory), split.last);
}

// What is at name before the open: nothing, or a regular file.
SafeOpenError LookBeforeOpen(int directory, const std::string& name) {
  struct stat before {};
  if (0 == fstatat(directory, name.c_str(), &before, AT_SYMLINK_NOFOLLOW)) {
    return S_ISREG(before.st_mode) ? SafeOpenError() : RefuseType(before);
  }
  return ENOENT == errno ? SafeOpenError() : SystemError();
}

// What the open found. A file whose name another program removed between the
// open and the look is gone, as if the open had come a moment later.
SafeOpenError LookAfterOpen(int fd) {
  struct stat opened {};
  if (0 != fstat(fd, &opened)) {
    return SystemError();
  }
  if (0 == opened.st_nlink) {
    return SafeOpenError::System(ENOENT);
  }
  const char* refusal = OwnFileRefusal(opened);
  return nullptr == refusal ? SafeOpenError() : Refuse(refusal);
}

SafeFile OpenOwnIn(UniqueFd directory, const std::string& name, SafeOpenPurpose purpose,
                   mode_t newMode) {
  SafeOpenError error = LookBeforeOpen(directory.get(), name);
  if (0 != error.code()) {
    return SafeFile(std::move(error));
  }
  UniqueFd fd(openat(directory.get(), name.c_str(),
                     FlagsFor(purpose) | O_NOFOLLOW | O_NONBLOCK | COMMON_FLAGS, newMode));
  if (!fd.valid()) {
    return SafeFile(ELOOP == errno ? Refuse("it is a symbolic link") : SystemError());
  }
  error = LookAfterOpen(fd.get());
  if (0 == error.code() && OPEN_OVERWRITE == purpose && 0 != ftruncate(fd.get(), 0)) {
    error = SystemError();
  }
  if (0 != error.code()) {
    return SafeFile(std::move(error));
  }
  return Opened(std::move(fd), std::move(directory), name);
}

// What is at name may be replaced: nothing, a file the program may take as its
// own, or a symbolic link of the caller's (the link goes, its target stays).
SafeOpenError CheckReplaceable(int directory, const std::string& name) {
  struct stat info {};
  if (0 != fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW)) {
    return ENOENT == errno ? SafeOpenError() : SystemError();
  }
  if (S_ISLNK(info.st_mode)) {
    return TrustedOwner(info.st_uid) ? SafeOpenError()
                                     : Refuse("it is a symbolic link of another user");
  }
  const char* refusal = OwnFileRefusal(info);
  return nullptr == refusal ? SafeOpenError() : Refuse(refusal);
}

bool RandomSuffix(std::string* suffix) {
  unsigned char bytes[TEMPORARY_SUFFIX_LENGTH];
  if (static_cast<ssize_t>(sizeof bytes) != getrandom(bytes, sizeof bytes, 0)) {
    return false;
  }
  suffix->clear();
  for (unsigned char byte : bytes) {
    *suffix += TEMPORARY_LETTERS[byte % (sizeof TEMPORARY_LETTERS - 1)];
  }
  return true;
}

// A new file of a name nobody uses, beside finalName: ".finalName.xxxxxx".
SafeOpenError CreateTemporary(int directory, const std::string& finalName, mode_t newMode,
                              std::string* temporaryName, UniqueFd* fd) {
  for (int attempt = 0; attempt < TEMPORARY_NAME_TRIES; ++attempt) {
    std::string suffix;
    if (!RandomSuffix(&suffix)) {
      return SystemError();
    }
    *temporaryName = "." + finalName + "." + suffix;
    if (temporaryName->size() > NAME_MAX) {
      return SafeOpenError::System(ENAMETOOLONG);
    }
    *fd = UniqueFd(openat(directory, temporaryName->c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | COMMON_FLAGS, newMode));
    if (fd->valid()) {
      return SafeOpenError();
    }
    if (EEXIST != errno) {
      return SystemError();
    }
  }
  return SafeOpenError::System(EEXIST);
}

}  // namespace

SafeOpenError SafeOpenError::Refused(std::string reason, int code) {
  return SafeOpenError(code, std::move(reason));
}

std::string SafeOpenError::text() const { return refused() ? refusal_ : strerror(code_); }

SafeFile SafeOpen(const char* path, SafeOpenPurpose purpose, mode_t newMode) {
  if (OPEN_INPUT == purpose) {
    return OpenInput(path);
  }
  SplitPath split = Split(path);
  UniqueFd directory;
  SafeOpenError error = OpenParentDirectory(split, &directory);
  if (0 != error.code()) {
    return SafeFile(std::move(error));
  }
  return OpenOwnIn(std::move(directory), split.last, purpose, newMode);
}

bool NameIsFileAt(int directory, const char* name, int fd) {
  struct stat named {};
  struct stat opened {};
  return 0 == fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) && 0 == fstat(fd, &opened) &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

int RemoveNameOfFileAt(int directory, const char* name, int fd) {
  if (!NameIsFileAt(directory, name, fd)) {
    errno = ENOENT;
    return -1;
  }
  return unlinkat(directory, name, 0);
}

FileReplacement BeginReplacement(const char* path, mode_t newMode) {
  SplitPath split = Split(path);
  UniqueFd directory;
  SafeOpenError error = OpenParentDirectory(split, &directory);
  if (0 == error.code()) {
    error = CheckReplaceable(directory.get(), split.last);
  }
  std::string temporaryName;
  UniqueFd fd;
  if (0 == error.code()) {
    error = CreateTemporary(directory.get(), split.last, newMode, &temporaryName, &fd);
  }
  if (0 != error.code()) {
    return FileReplacement(std::move(error));
  }
  return FileReplacement(std::move(directory), split.last, temporaryName, std::move(fd));
}

FileReplacement::FileReplacement(UniqueFd directory, std::string finalName,
                                 std::string temporaryName, UniqueFd fd)
    : directory_(std::move(directory)),
      finalName_(std::move(finalName)),
      temporaryName_(std::move(temporaryName)),
      fd_(std::move(fd)),
      pending_(true) {}

FileReplacement& FileReplacement::operator=(FileReplacement&& other) noexcept {
  if (this != &other) {
    Abandon();
    directory_ = std::move(other.directory_);
    finalName_ = std::move(other.finalName_);
    temporaryName_ = std::move(other.temporaryName_);
    fd_ = std::move(other.fd_);
    pending_ = std::exchange(other.pending_, false);
    error_ = std::move(other.error_);
  }
  return *this;
}

int FileReplacement::Commit(int fd) {
  if (!ok()) {
    return Fail(EBADF);
  }
  if (0 != fsync(fd) || 0 != renameat(directory_.get(), temporaryName_.c_str(), directory_.get(),
                                      finalName_.c_str())) {
    return Fail(errno);
  }
  pending_ = false;
  fd_ = UniqueFd();
  return 0 == SyncDirectoryAt(directory_.get(), ".") ? 0 : Fail(errno);
}

int FileReplacement::Fail(int code) {
  error_ = SafeOpenError::System(code);
  Abandon();
  errno = code;
  return -1;
}

void FileReplacement::Abandon() {
  if (!ok()) {
    return;
  }
  unlinkat(directory_.get(), temporaryName_.c_str(), 0);
  pending_ = false;
  fd_ = UniqueFd();
}

// An O_PATH descriptor cannot be synced: the directory is opened for it.
int SyncDirectoryAt(int at, const char* directory) {
  UniqueFd readable(openat(at, directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!readable.valid()) {
    return -1;
  }
  // A file system that cannot sync a directory (EINVAL) keeps its entries by
  // its own means.
  return 0 == fsync(readable.get()) || EINVAL == errno ? 0 : -1;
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
