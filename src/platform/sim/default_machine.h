// The machine a new machine directory holds: one adapter of each generation.
#pragma once

#include <filesystem>

namespace txpsim {

// Creates machineDir with machine.json and factory-fresh chip files. Returns
// false, changing nothing, when machineDir already exists (another program may
// have just made it); throws std::runtime_error when it cannot be written.
bool CreateDefaultMachine(const std::filesystem::path& machineDir);

}  // namespace txpsim
