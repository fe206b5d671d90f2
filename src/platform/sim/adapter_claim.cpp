#include "platform/sim/adapter_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/adapter_lock.h"
#include "platform/linux/fault_report.h"

namespace txpsim {

AdapterClaim::~AdapterClaim() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

bool AdapterClaim::Take(const std::string& file, const std::string& adapterName) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    txplinux::ReportFault("cannot lock " + file + ": " + strerror(errno));
    return false;
  }
  if (0 != flock(fd, LOCK_EX | LOCK_NB)) {
    int fault = errno;
    if (EWOULDBLOCK != fault) {
      txplinux::ReportFault("cannot lock " + file + ": " + strerror(fault));
      close(fd);
      return false;
    }
    txplinux::ReportFault(adapterName + " is in use by " + txplinux::LockHolder(fd) + " (lock on " +
                          file + "); waiting for it");
    // No retry on EINTR: a signal while waiting is the operator giving up.
    if (0 != flock(fd, LOCK_EX)) {
      txplinux::ReportFault(EINTR == errno ? "stopped while waiting for " + adapterName
                                           : "cannot lock " + file + ": " + strerror(errno));
      close(fd);
      return false;
    }
  }
  fd_ = fd;
  return true;
}

}  // namespace txpsim
