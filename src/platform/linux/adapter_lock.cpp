/*
 * Locks the adapter through FlockAdapter and moves the descriptor into the AdapterLock only on
 * success, since the flock lasts no longer than its open file.
 */
#include "platform/linux/adapter_lock.h"

#include "platform/adapter_flock.h"

namespace txplinux {

std::unique_ptr<AdapterLock> AdapterLock::Acquire(UniqueFd file, const std::string& path,
                                                  const std::string& adapterName, bool wait,
                                                  std::string* error) {
  if (!txpplatform::FlockAdapter(file.get(), path, adapterName, wait, error)) {
    return nullptr;
  }
  return std::unique_ptr<AdapterLock>(new AdapterLock(std::move(file)));
}

}  // namespace txplinux
