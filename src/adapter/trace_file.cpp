#include "adapter/trace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr mode_t TRACE_FILE_MODE = 0644;

bool SafeToAppend(const struct stat& file) {
  if (!S_ISREG(file.st_mode)) {
    return false;
  }
  if (0 != geteuid()) {
    return true;
  }
  return file.st_uid == geteuid() && 1 == file.st_nlink;
}

}  // namespace

FILE* OpenTraceFile(const char* path) {
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                TRACE_FILE_MODE);
  if (fd < 0) {
    return nullptr;
  }
  struct stat file {};
  if (0 != fstat(fd, &file) || !SafeToAppend(file) || 0 != fcntl(fd, F_SETFL, O_APPEND)) {
    close(fd);
    errno = EPERM;
    return nullptr;
  }
  FILE* stream = fdopen(fd, "a");
  if (stream == nullptr) {
    close(fd);
  }
  return stream;
}
