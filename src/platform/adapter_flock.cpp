#include "platform/adapter_flock.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/stop_request.h"
#include "platform/fault_report.h"

namespace txpplatform {
namespace {

constexpr size_t MAX_PROCESS_NAME = 64;

// A line of /proc/locks: "1: FLOCK  ADVISORY  WRITE 4242 00:17:1234 0 EOF".
// A program waiting for a lock has a line with "->" after the number.
bool HolderInLine(const std::string& line, const struct stat& file, std::string* pid) {
  std::istringstream fields(line);
  std::string number;
  std::string kind;
  std::string mode;
  std::string access;
  std::string holder;
  std::string where;
  // A waiting line such as "1: -> FLOCK ..." puts "->" in kind, so it fails this test and is not
  // taken for the holder.
  if (!(fields >> number >> kind >> mode >> access >> holder >> where) || "FLOCK" != kind) {
    return false;
  }
  unsigned int major = 0;
  unsigned int minor = 0;
  unsigned long inode = 0;
  // Major and minor are hexadecimal, the inode decimal: 00:17:1234 is device 0:23, inode 1234.
  if (3 != sscanf(where.c_str(), "%x:%x:%lu", &major, &minor, &inode)) {
    return false;
  }
  if (major != ::major(file.st_dev) || minor != ::minor(file.st_dev) || inode != file.st_ino) {
    return false;
  }
  *pid = holder;
  return true;
}

std::string ProcessName(const std::string& procRoot, const std::string& pid) {
  std::ifstream in(procRoot + "/" + pid + "/comm");
  std::string name;
  // The process may have ended since its lock line was read; the message then carries the number
  // alone.
  if (!std::getline(in, name) || name.empty()) {
    return "";
  }
  return " (" + Printable(name.substr(0, MAX_PROCESS_NAME)) + ")";
}

}  // namespace

int LockHolderProcess(int fd, const std::string& procRoot) {
  struct stat file {};
  if (0 != fstat(fd, &file)) {
    return -1;
  }
  std::ifstream locks(procRoot + "/locks");
  std::string line;
  std::string pid;
  while (std::getline(locks, line)) {
    if (HolderInLine(line, file, &pid)) {
      // Only digits are taken as the process number; anything else names nobody.
      bool number = !pid.empty() && pid.size() < 10 &&
                    std::string::npos == pid.find_first_not_of("0123456789");
      return number ? std::stoi(pid) : -1;
    }
  }
  return -1;
}

std::string LockHolder(int fd, const std::string& procRoot) {
  int pid = LockHolderProcess(fd, procRoot);
  if (pid < 0) {
    return "another program";
  }
  return "process " + std::to_string(pid) + ProcessName(procRoot, std::to_string(pid));
}

bool FlockAdapter(int fd, const std::string& path, const std::string& adapterName, bool wait,
                  std::string* error) {
  if (0 == flock(fd, LOCK_EX | LOCK_NB)) {
    return true;
  }
  int fault = errno;
  if (EWOULDBLOCK != fault) {
    *error = "cannot lock " + path + ": " + strerror(fault);
    return false;
  }
  // Built before any wait, while the holder can still be looked up; if it has just let go, the
  // text says "another program".
  std::string taken = adapterName + " is in use by " + LockHolder(fd) + " (lock on " + path + ")";
  if (!wait) {
    *error = taken;
    return false;
  }
  ReportFault(taken + "; waiting for it");
  // No retry on EINTR: a signal while waiting is the operator giving up.
  if (0 != LockUnlessStopped(fd, LOCK_EX)) {
    *error = EINTR == errno ? "stopped while waiting for " + adapterName
                            : "cannot lock " + path + ": " + strerror(errno);
    return false;
  }
  return true;
}

}  // namespace txpplatform
