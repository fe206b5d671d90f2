#include "platform/sim/adapter_claim.h"

#include <unistd.h>

#include "base/safe_open.h"
#include "platform/adapter_flock.h"
#include "platform/fault_report.h"

namespace txpsim {

AdapterClaim::~AdapterClaim() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

bool AdapterClaim::Take(const std::string& file, const std::string& adapterName) {
  // The chip file was checked when the machine opened it; the same checks
  // again, since the lock goes on whatever is at that name now.
  SafeFile opened = SafeOpen(file.c_str(), OPEN_READ_BACK, NEW_FILE_MODE);
  if (!opened.ok()) {
    txpplatform::ReportFault("cannot lock " + file + ": " + opened.error().text());
    return false;
  }
  int fd = opened.ReleaseFd();
  std::string error;
  if (!txpplatform::FlockAdapter(fd, file, adapterName, true, &error)) {
    txpplatform::ReportFault(error);
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

}  // namespace txpsim
