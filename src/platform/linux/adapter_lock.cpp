#include "platform/linux/adapter_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/fault_report.h"

namespace txplinux {
namespace {

constexpr mode_t LOCK_FILE_MODE = 0644;
constexpr size_t HOLDER_TEXT_SIZE = 32;

int OpenLockFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, LOCK_FILE_MODE);
  if (fd < 0 && EACCES == errno) {
    // Another user's lock file: a lock on a read-only descriptor works as well.
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  return fd;
}

// The holder writes its process ID into the file, for the message of the
// program that finds the adapter taken.
std::string Holder(int fd) {
  char text[HOLDER_TEXT_SIZE] = {};
  ssize_t length = pread(fd, text, sizeof text - 1, 0);
  if (length <= 0) {
    return "another program";
  }
  return "process " + std::string(text, strcspn(text, "\n"));
}

void WriteHolder(int fd) {
  std::string pid = std::to_string(getpid()) + "\n";
  if (0 == ftruncate(fd, 0)) {
    ssize_t ignored = pwrite(fd, pid.data(), pid.size(), 0);
    (void)ignored;
  }
}

}  // namespace

std::string AdapterLock::FileFor(const std::string& lockDir, const std::string& adapterName) {
  return lockDir + "/txpflash-" + adapterName + ".lock";
}

std::unique_ptr<AdapterLock> AdapterLock::Acquire(const std::string& lockDir,
                                                  const std::string& adapterName, bool wait,
                                                  std::string* error) {
  std::string path = FileFor(lockDir, adapterName);
  int fd = OpenLockFile(path);
  if (fd < 0) {
    *error = "cannot open the lock file " + path + ": " + strerror(errno);
    return nullptr;
  }
  if (0 != flock(fd, LOCK_EX | LOCK_NB)) {
    int fault = errno;
    std::string taken = adapterName + " is in use by " + Holder(fd) + " (lock " + path + ")";
    if (EWOULDBLOCK != fault || !wait) {
      *error = EWOULDBLOCK == fault ? taken : "cannot lock " + path + ": " + strerror(fault);
      close(fd);
      return nullptr;
    }
    ReportFault(taken + "; waiting for it");
    // No retry on EINTR: a signal while waiting is the operator giving up.
    if (0 != flock(fd, LOCK_EX)) {
      *error = EINTR == errno ? "stopped while waiting for " + adapterName
                              : "cannot lock " + path + ": " + strerror(errno);
      close(fd);
      return nullptr;
    }
  }
  WriteHolder(fd);
  return std::unique_ptr<AdapterLock>(new AdapterLock(fd));
}

AdapterLock::~AdapterLock() {
  // Emptied while still held, so that no later message names a process that has gone.
  int ignored = ftruncate(fd_, 0);
  (void)ignored;
  close(fd_);
}

}  // namespace txplinux
