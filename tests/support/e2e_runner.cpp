/*
 * Spawns a program with its standard streams bound to scratch files, pipes or a pseudo-terminal,
 * and turns its end into a RunResult. RunProgram and RunProgramWithin are thin layers over
 * RunningProgram: its constructor starts the child, and Wait reaps it and reads the output files
 * back. EndsWithin, Wait and the destructor share reaped_, because a child can be collected by
 * waitpid just once. RunWithTerminalStderr spawns by itself, since it has to drain the terminal
 * before it waits. PrepareSampleRun uses RunProgram to make a test's input files.
 */
#include "support/e2e_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <stdexcept>

#include "support/test_support.h"

extern char** environ;

namespace txptest {
namespace {

// Whether the child pid has ended (it is left to be reaped) within timeoutMs,
// seen the moment it ends through a descriptor for the process; -1 when the
// kernel offers none.
int EndedWithin(pid_t pid, int timeoutMs) {
  int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (process < 0) {
    return -1;
  }
  // Fixed once, so a poll restarted after a signal waits just for the rest: of 1000 ms,
  // interrupted after 300, about 700 remain.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int ready = 0;
  do {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ended{process, POLLIN, 0};
    // The clamp to 0 matters: a negative timeout would make poll wait without limit.
    ready = poll(&ended, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
  } while (ready < 0 && EINTR == errno);
  close(process);
  return ready > 0 ? 1 : 0;
}

// Copies the runner's environment without its TXP_ and SUDO_ entries, so that settings in the
// developer's shell do not change a test's outcome, then adds the test's own entries.
std::vector<std::string> ProgramEnvironment(const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    // The program warns under sudo; a test names SUDO_USER when it means it.
    if (text.rfind("TXP_", 0) != 0 && text.rfind("SUDO_", 0) != 0) {
      env.push_back(text);
    }
  }
  bool ownMachine = false;
  for (const std::string& extra : extraEnv) {
    ownMachine = ownMachine || extra.rfind("TXP_SIM_DIR=", 0) == 0;
  }
  // Two TXP_SIM_DIR entries would leave it to the child's lookup which one counts, so the default
  // goes in just when no extra entry sets it.
  if (!ownMachine) {
    env.push_back("TXP_SIM_DIR=txpsim");
  }
  for (const std::string& extra : extraEnv) {
    env.push_back(extra);
  }
  return env;
}

// The pointers aim into the strings' own buffers, so the strings must outlive them and the vector
// must not change afterwards. The closing null is how exec finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& text : strings) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// The argument and environment vectors posix_spawn takes, and the strings
// they point into.
class SpawnVectors {
 public:
  SpawnVectors(const std::string& binary, const std::vector<std::string>& args,
               const std::vector<std::string>& extraEnv)
      : argv_{binary}, env_(ProgramEnvironment(extraEnv)) {
    argv_.insert(argv_.end(), args.begin(), args.end());
    // Taken after the insert above, because a growing vector moves its strings and would leave
    // earlier pointers dangling.
    argvPointers_ = Pointers(argv_);
    envPointers_ = Pointers(env_);
  }
  // A copy's pointers would still aim into the strings of the object it was copied from.
  SpawnVectors(const SpawnVectors&) = delete;
  SpawnVectors& operator=(const SpawnVectors&) = delete;
  char* const* argv() const { return argvPointers_.data(); }
  char* const* envp() const { return envPointers_.data(); }

 private:
  std::vector<std::string> argv_;
  std::vector<std::string> env_;
  std::vector<char*> argvPointers_;
  std::vector<char*> envPointers_;
};

// A fresh directory for one run's standard streams, its "stdin" already
// holding stdinText.
std::filesystem::path MakeIoDir(const std::string& kind, const std::string& stdinText) {
  // The pid keeps test processes running side by side apart, the counter the runs within one: in
  // process 4321 an "e2e" run and then a "tty" run get txp-e2e-4321-0 and txp-tty-4321-1.
  static int counter = 0;
  std::filesystem::path io = ScratchRoot() / ("txp-" + kind + "-" + std::to_string(getpid()) + "-" +
                                              std::to_string(counter++));
  std::filesystem::create_directories(io);
  WriteFile(io / "stdin", stdinText);
  return io;
}

int ExitStatus(int waitStatus) {
  // Follows the shell's convention: a program killed by SIGKILL (9) gives 137.
  return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

}  // namespace

RunningProgram::RunningProgram(const std::string& binary, const std::vector<std::string>& args,
                               const std::string& stdinText,
                               const std::vector<std::string>& extraEnv, bool holdStdinOpen,
                               VanishedReader vanished) {
  std::filesystem::path io = MakeIoDir("e2e", stdinText);
  ioDir_ = io.string();
  SpawnVectors vectors(binary, args, extraEnv);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int stdinPipe[2] = {-1, -1};
  if (holdStdinOpen) {
    // O_CLOEXEC keeps the original descriptors out of the child, while the copy that dup2 puts on
    // 0 stays open there. A child that inherited the write end would hold its own input open.
    if (pipe2(stdinPipe, O_CLOEXEC) != 0) {
      throw std::runtime_error("cannot make a pipe");
    }
    posix_spawn_file_actions_adddup2(&actions, stdinPipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, (io / "stdin").c_str(), O_RDONLY, 0);
  }
  int vanishedPipe[2] = {-1, -1};
  if (VanishedReader::NONE != vanished) {
    if (pipe2(vanishedPipe, O_CLOEXEC) != 0) {
      throw std::runtime_error("cannot make a pipe");
    }
    // Closed before the spawn, so that even the child's first write finds no reader.
    close(vanishedPipe[0]);
  }
  for (int stream : {1, 2}) {
    bool broken = (1 == stream && VanishedReader::STDOUT == vanished) ||
                  (2 == stream && VanishedReader::STDERR == vanished);
    if (broken) {
      posix_spawn_file_actions_adddup2(&actions, vanishedPipe[1], stream);
    } else {
      posix_spawn_file_actions_addopen(&actions, stream,
                                       (io / (1 == stream ? "stdout" : "stderr")).c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t everySignal;
  sigfillset(&everySignal);
  sigset_t noSignal;
  sigemptyset(&noSignal);
  // Ignored signals and the signal mask survive exec. If the runner ignores SIGPIPE, a child
  // writing to a vanished reader would otherwise get EPIPE instead of the signal.
  posix_spawnattr_setsigdefault(&attributes, &everySignal);
  posix_spawnattr_setsigmask(&attributes, &noSignal);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int spawned =
      posix_spawn(&pid, binary.c_str(), &actions, &attributes, vectors.argv(), vectors.envp());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (VanishedReader::NONE != vanished) {
    close(vanishedPipe[1]);
  }
  if (holdStdinOpen) {
    close(stdinPipe[0]);
    // Kept open so the child sees no end of input; the destructor closes it.
    stdinWriter_ = stdinPipe[1];
  }
  if (spawned != 0) {
    throw std::runtime_error("cannot start " + binary);
  }
  pid_ = pid;
}

RunningProgram::~RunningProgram() {
  if (stdinWriter_ >= 0) {
    close(stdinWriter_);
  }
  // A test that gives up early leaves the child running. SIGKILL cannot be caught, so the waitpid
  // after it returns.
  if (!reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &waitStatus_, 0);
  }
  // The overload with an error code is used because an exception leaving a destructor would end
  // the test runner.
  std::error_code ignored;
  std::filesystem::remove_all(ioDir_, ignored);
}

// Sleeps on the process descriptor first and falls back to asking every 5 ms when the kernel has
// none. It may be called again after false; after true the status is stored for Wait.
bool RunningProgram::EndsWithin(int timeoutMs) {
  if (!reaped_) {
    int ended = EndedWithin(pid_, timeoutMs);
    if (0 == ended) {
      return false;
    }
    if (1 == ended) {
      waitpid(pid_, &waitStatus_, 0);
      reaped_ = true;
    }
  }
  // Time is counted in sleeps: with a timeout of 12 it asks at 0, 5, 10 and 15 and gives up at 15.
  for (int waited = 0; !reaped_; waited += 5) {
    if (waitpid(pid_, &waitStatus_, WNOHANG) == pid_) {
      reaped_ = true;
    } else if (waited >= timeoutMs) {
      return false;
    } else {
      usleep(5000);
    }
  }
  return true;
}

// Call this only while the child is not yet reaped, that is before Wait and before EndsWithin has
// returned true; afterwards the number may belong to another process.
void RunningProgram::Signal(int signalNumber) { kill(pid_, signalNumber); }

// Rereads the whole output file every 5 ms, so a text that arrives in several writes is still
// found. A timeout of 0 looks once. It needs standard output to go to the file, not to a vanished
// reader.
bool RunningProgram::PrintsWithin(const std::string& text, int timeoutMs) {
  for (int waited = 0; waited <= timeoutMs; waited += 5) {
    if (ReadFile(std::filesystem::path(ioDir_) / "stdout").find(text) != std::string::npos) {
      return true;
    }
    usleep(5000);
  }
  return false;
}

// Blocks without limit while the child runs. Input held open stays open here, so a program that
// reads to the end of it must be ended by a signal first.
RunResult RunningProgram::Wait() {
  if (!reaped_) {
    waitpid(pid_, &waitStatus_, 0);
    reaped_ = true;
  }
  RunResult result;
  result.exitStatus = ExitStatus(waitStatus_);
  std::error_code ignored;
  std::filesystem::path io(ioDir_);
  // A stream sent to a vanished reader has no file, and its text is then empty.
  result.out = std::filesystem::exists(io / "stdout", ignored) ? ReadFile(io / "stdout") : "";
  result.err = std::filesystem::exists(io / "stderr", ignored) ? ReadFile(io / "stderr") : "";
  return result;
}

RunResult RunProgram(const std::string& binary, const std::vector<std::string>& args,
                     const std::string& stdinText, const std::vector<std::string>& extraEnv) {
  RunningProgram program(binary, args, stdinText, extraEnv);
  return program.Wait();
}

RunResult RunProgramWithin(int timeoutMs, const std::string& binary,
                           const std::vector<std::string>& args, const std::string& stdinText,
                           const std::vector<std::string>& extraEnv) {
  RunningProgram program(binary, args, stdinText, extraEnv);
  bool hung = !program.EndsWithin(timeoutMs);
  if (hung) {
    // Wait below then reports 137, as it would for a SIGKILL from elsewhere; hung tells the two
    // apart.
    program.Signal(SIGKILL);
  }
  RunResult result = program.Wait();
  result.hung = hung;
  return result;
}

namespace {

// Reads the terminal until every writer has closed it (read then fails with EIO).
std::string DrainTerminal(int master) {
  std::string seen;
  char chunk[4096];
  for (;;) {
    ssize_t got = read(master, chunk, sizeof chunk);
    if (got > 0) {
      seen.append(chunk, static_cast<size_t>(got));
    } else if (got < 0 && EINTR == errno) {
      continue;
    } else {
      return seen;
    }
  }
}

}  // namespace

RunResult RunWithTerminalStderr(const std::string& binary, const std::vector<std::string>& args,
                                const std::string& stdinText,
                                const std::vector<std::string>& extraEnv) {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("cannot open a pseudo-terminal");
  }
  // Without raw mode the terminal would turn each "\n" the program writes into "\r\n".
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  fcntl(master, F_SETFD, FD_CLOEXEC);

  std::filesystem::path io = MakeIoDir("tty", stdinText);
  SpawnVectors vectors(binary, args, extraEnv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, (io / "stdin").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (io / "stdout").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, slave, 2);
  posix_spawn_file_actions_addclose(&actions, slave);
  pid_t pid = 0;
  int spawned =
      posix_spawn(&pid, binary.c_str(), &actions, nullptr, vectors.argv(), vectors.envp());
  posix_spawn_file_actions_destroy(&actions);
  // The runner's own copy has to go before the drain: while it is open the terminal still has a
  // writer, and read would block instead of failing.
  close(slave);
  if (spawned != 0) {
    close(master);
    throw std::runtime_error("cannot start " + binary);
  }
  RunResult result;
  // Drained before waitpid because the terminal buffers a limited amount: a child blocked on a
  // full buffer would never end.
  result.err = DrainTerminal(master);
  close(master);
  int waitStatus = 0;
  waitpid(pid, &waitStatus, 0);
  result.exitStatus = ExitStatus(waitStatus);
  result.out = ReadFile(io / "stdout");
  std::error_code ignored;
  std::filesystem::remove_all(io, ignored);
  return result;
}

// Copies go to the current directory under their bare file names. Copying throws when a file of
// that name exists, so each test needs a fresh directory.
std::string PrepareSampleRun(const std::string& examplesDir, const std::string& txpsimBinary,
                             DefaultMachine machine) {
  for (const auto& entry : std::filesystem::directory_iterator(examplesDir)) {
    std::filesystem::copy(entry.path(), entry.path().filename());
  }
  std::vector<std::vector<std::string>> runs = {
      {"mkrom", "--generation", "1", "--version", "1.05", "nx45rom.bin"},
      {"mkrom", "--generation", "2", "--version", "2.05", "nx46rom.bin"}};
  if (DefaultMachine::MADE_NOW == machine) {
    runs.push_back({"init"});
  }
  for (const std::vector<std::string>& args : runs) {
    RunResult run = RunProgram(txpsimBinary, args);
    if (0 != run.exitStatus) {
      // The first failing command ends the preparation; its name, status and error text make up
      // the message.
      return "txpsim " + args[0] + " ended with " + std::to_string(run.exitStatus) + ": " + run.err;
    }
  }
  return "";
}

}  // namespace txptest
