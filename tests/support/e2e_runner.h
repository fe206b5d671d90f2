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
  bool hung = false;  // killed after the time a run was given
};

// An output stream of the program that goes into a pipe whose reader has
// already gone, as "txpflash | head" once head has ended: every write to it
// fails (or raises SIGPIPE), and nothing of it is kept.
enum class VanishedReader { NONE, STDOUT, STDERR };

// A program started in the background, for tests that act while it runs. It
// starts with every signal at its default action, whatever the test runner
// was started with.
class RunningProgram {
 public:
  // With holdStdinOpen, standard input is a pipe that stays open and empty, as
  // a console where nobody types, until the program ends.
  RunningProgram(const std::string& binary, const std::vector<std::string>& args,
                 const std::string& stdinText = "", const std::vector<std::string>& extraEnv = {},
                 bool holdStdinOpen = false, VanishedReader vanished = VanishedReader::NONE);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // True when the program ended within timeoutMs milliseconds.
  bool EndsWithin(int timeoutMs);
  void Signal(int signalNumber);
  int pid() const { return pid_; }
  // True when the standard output printed so far contains text within timeoutMs.
  bool PrintsWithin(const std::string& text, int timeoutMs);
  // Waits for the end and returns what the program did.
  RunResult Wait();

 private:
  std::string ioDir_;
  int pid_ = -1;
  int stdinWriter_ = -1;
  bool reaped_ = false;
  int waitStatus_ = 0;
};

// Extra environment entries ("NAME=value") are added to the program's own; a
// TXP_SIM_DIR among them replaces the default ./txpsim.
RunResult RunProgram(const std::string& binary, const std::vector<std::string>& args,
                     const std::string& stdinText = "",
                     const std::vector<std::string>& extraEnv = {});

// The same, but a program still running after timeoutMs milliseconds is
// killed and its result marked hung.
RunResult RunProgramWithin(int timeoutMs, const std::string& binary,
                           const std::vector<std::string>& args, const std::string& stdinText = "",
                           const std::vector<std::string>& extraEnv = {});

// As RunProgram, but standard error is a terminal (a pseudo-terminal in raw
// mode, so its bytes arrive unchanged); err holds what appeared on it.
RunResult RunWithTerminalStderr(const std::string& binary, const std::vector<std::string>& args,
                                const std::string& stdinText = "",
                                const std::vector<std::string>& extraEnv = {});

// What a user has in the current directory before a run: the sample files
// from examplesDir and the BIOS images txpsim (the program at txpsimBinary)
// makes for them, nx45rom.bin (generation 1, version 1.05) and nx46rom.bin
// (generation 2, version 2.05). With MADE_NOW the default machine is made by
// txpsim init as well; with MADE_BY_FIRST_RUN the first run makes it. Returns
// what went wrong, empty when all went well.
enum class DefaultMachine { MADE_NOW, MADE_BY_FIRST_RUN };
std::string PrepareSampleRun(const std::string& examplesDir, const std::string& txpsimBinary,
                             DefaultMachine machine);

#ifdef TXPFLASH_BINARY
inline RunResult RunTxpflash(const std::vector<std::string>& args,
                             const std::string& stdinText = "",
                             const std::vector<std::string>& extraEnv = {}) {
  return RunProgram(TXPFLASH_BINARY, args, stdinText, extraEnv);
}
// txpflash under a file-size limit of blocks 512-byte blocks (the shell's
// ulimit -f), which stands for a full disk; killed, and marked hung, when
// still running after timeoutMs.
inline RunResult RunTxpflashWithFileLimit(int blocks, const std::vector<std::string>& args,
                                          const std::vector<std::string>& extraEnv = {},
                                          int timeoutMs = 60000) {
  std::vector<std::string> shellArgs = {
      "-c", "ulimit -f " + std::to_string(blocks) + "; exec \"$0\" \"$@\"", TXPFLASH_BINARY};
  shellArgs.insert(shellArgs.end(), args.begin(), args.end());
  return RunProgramWithin(timeoutMs, "/bin/sh", shellArgs, "", extraEnv);
}
inline RunResult RunTxpsim(const std::vector<std::string>& args) {
  return RunProgram(TXPSIM_BINARY, args);
}
inline std::string PrepareSampleRun(DefaultMachine machine) {
  return PrepareSampleRun(TXP_EXAMPLES_DIR, TXPSIM_BINARY, machine);
}
#endif

}  // namespace txptest
