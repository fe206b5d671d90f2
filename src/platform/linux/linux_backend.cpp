// Placeholder until the Linux backend lands.
#include "platform/linux/linux_backend.h"

namespace txp {

std::unique_ptr<Backend> OpenLinuxBackend(std::string* error) {
  *error = "TXP_PLATFORM=linux: this build has no Linux hardware backend yet";
  return nullptr;
}

std::string LinuxBackendDescription() { return "Platform: Linux PCI and port I/O"; }

}  // namespace txp
