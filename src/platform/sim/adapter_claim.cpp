#include "platform/sim/adapter_claim.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/safe_open.h"
#include "common/stop_request.h"
#include "platform/linux/adapter_lock.h"
#include "platform/linux/fault_report.h"

namespace txpsim {

AdapterClaim::~AdapterClaim() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

bool AdapterClaim::Take(const std::string& file, const std::string& adapterName) {
  // The chip file was checked when the machine opened it; the same checks
  // again, since the lock goes on whatever is at that name now.
  int fd = SafeOpen(file.c_str(), OPEN_READ_BACK, NEW_FILE_MODE);
  if (fd < 0) {
    txplinux::ReportFault("cannot lock " + file + ": " + SafeOpenFailure());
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
    if (0 != LockUnlessStopped(fd, LOCK_EX)) {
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
