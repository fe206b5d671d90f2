// The backends the program knows, by the name TXP_PLATFORM gives them. Only
// this file wires them up, so that the boundary above names none of them.
#pragma once

#include <memory>
#include <string>

#include "platform/backend.h"
#include "settings/settings.h"

namespace txp {

// Opens the backend the settings name (TXP_PLATFORM "sim" or "linux"); a
// simulated machine comes from their machine directory and calls
// beforePowerCut before a simulated power cut. Null with a one-line reason in
// error.
std::unique_ptr<Backend> OpenNamedBackend(const Settings& settings, PowerCutHook beforePowerCut,
                                          std::string* error);

// The banner's line for the backend the settings name; opens nothing.
std::string DescribeNamedBackend(const Settings& settings);

}  // namespace txp
