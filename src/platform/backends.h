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

// The one pair of port functions the boundary calls by name rather than
// through PortAccess, so that an optimised build inlines them into the flash
// and EEPROM loops: the simulated machine's window while nothing watches its
// accesses, millions of them in one pass. True when ports is that pair.
bool IsDirectPortAccess(const PortAccess& ports);
uint16_t DirectPortRead(void* context, uint16_t port);
void DirectPortWrite(void* context, uint16_t port, uint16_t value);

// The banner's line for the backend called name; opens nothing.
std::string DescribeNamedBackend(const std::string& name, const std::string& simMachineDir);

}  // namespace txp
