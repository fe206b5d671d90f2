// The machine a new machine directory holds: one adapter of each generation.
#pragma once

#include <filesystem>

namespace txpsim {

// Creates machineDir with machine.json and factory-fresh chip files. Throws
// std::runtime_error if the directory exists or cannot be written.
void CreateDefaultMachine(const std::filesystem::path& machineDir);

}  // namespace txpsim
