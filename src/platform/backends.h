// The backends the program knows, by the name TXP_PLATFORM gives them. Only
// this file wires them up, so that the boundary above names none of them.
#pragma once

#include <memory>
#include <string>

#include "platform/backend.h"

namespace txp {

// Opens the backend called name ("sim" or "linux"); a simulated machine comes
// from simMachineDir and calls beforePowerCut before a simulated power cut.
// Null with a one-line reason in error.
std::unique_ptr<Backend> OpenNamedBackend(const std::string& name,
                                          const std::string& simMachineDir,
                                          PowerCutHook beforePowerCut, std::string* error);

// The banner's line for the backend called name; opens nothing.
std::string DescribeNamedBackend(const std::string& name, const std::string& simMachineDir);

}  // namespace txp
