// Runs the built programs as a user does: in the current directory, with the
// machine directory ./txpsim, standard input fed from text.
#pragma once

#include <string>
#include <vector>

namespace txptest {

struct RunResult {
  int exitStatus = -1;  // the exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// Extra environment entries ("NAME=value") are added to the program's own.
RunResult RunProgram(const std::string& binary, const std::vector<std::string>& args,
                     const std::string& stdinText = "",
                     const std::vector<std::string>& extraEnv = {});

#ifdef TXPFLASH_BINARY
inline RunResult RunTxpflash(const std::vector<std::string>& args,
                             const std::string& stdinText = "",
                             const std::vector<std::string>& extraEnv = {}) {
  return RunProgram(TXPFLASH_BINARY, args, stdinText, extraEnv);
}
inline RunResult RunTxpsim(const std::vector<std::string>& args) {
  return RunProgram(TXPSIM_BINARY, args);
}
#endif

}  // namespace txptest
