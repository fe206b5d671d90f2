// One program at a time per adapter: an flock on the adapter's own sysfs
// resource0 file, held while the backend lives. Only root can open that file,
// and it lives in no directory that anyone else may write to, so no other user
// can hold the lock, plant a file in its place or fill it with text.
#pragma once

#include <memory>
#include <string>

#include "base/unique_fd.h"

namespace txplinux {

using txp::UniqueFd;

class AdapterLock {
 public:
  // Takes the lock on file (path names it in messages). When another program
  // holds it: with wait, says so once on standard error and waits until it is
  // free or a signal arrives; without, fails. Null with a one-line reason on
  // failure.
  static std::unique_ptr<AdapterLock> Acquire(UniqueFd file, const std::string& path,
                                              const std::string& adapterName, bool wait,
                                              std::string* error);
  AdapterLock(const AdapterLock&) = delete;
  AdapterLock& operator=(const AdapterLock&) = delete;

  int fd() const { return file_.get(); }

 private:
  explicit AdapterLock(UniqueFd file) : file_(std::move(file)) {}
  UniqueFd file_;
};

}  // namespace txplinux
