// One program at a time per adapter: an flock on a file named for the
// adapter's PCI address in the lock directory, held while the backend lives.
#pragma once

#include <memory>
#include <string>

namespace txplinux {

class AdapterLock {
 public:
  // Takes the lock. When another program holds it: with wait, says so once on
  // standard error and waits until it is free or a signal arrives; without,
  // fails. Null with a one-line reason on failure.
  static std::unique_ptr<AdapterLock> Acquire(const std::string& lockDir,
                                              const std::string& adapterName, bool wait,
                                              std::string* error);
  ~AdapterLock();
  AdapterLock(const AdapterLock&) = delete;
  AdapterLock& operator=(const AdapterLock&) = delete;

  static std::string FileFor(const std::string& lockDir, const std::string& adapterName);

 private:
  explicit AdapterLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace txplinux
