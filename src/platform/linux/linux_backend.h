// The backend for a Linux PC holding real adapters.
#pragma once

#include <memory>
#include <string>

#include "platform/backend.h"

namespace txp {

// Opens the backend, or returns null with a one-line reason in error.
std::unique_ptr<Backend> OpenLinuxBackend(std::string* error);
std::string LinuxBackendDescription();

}  // namespace txp
