// The subcommands of txpsim. Each returns the exit status; faults are thrown
// as std::runtime_error with a one-line message.
#pragma once

#include <filesystem>
#include <string>

namespace txpsim {

int InitCommand(const std::filesystem::path& machineDir);
int ShowCommand(const std::filesystem::path& machineDir);
int MkromCommand(int generation, const std::string& version, const std::filesystem::path& file);

}  // namespace txpsim
