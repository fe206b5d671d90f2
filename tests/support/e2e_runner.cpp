#include "support/e2e_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "support/test_support.h"

extern char** environ;

namespace txptest {
namespace {

std::vector<std::string> ProgramEnvironment(const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    if (text.rfind("TXP_", 0) != 0) {
      env.push_back(text);
    }
  }
  env.push_back("TXP_SIM_DIR=txpsim");
  for (const std::string& extra : extraEnv) {
    env.push_back(extra);
  }
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& text : strings) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

RunResult RunProgram(const std::string& binary, const std::vector<std::string>& args,
                     const std::string& stdinText, const std::vector<std::string>& extraEnv) {
  std::filesystem::path io = std::filesystem::temp_directory_path() /
                             ("txp-e2e-" + std::to_string(getpid()));
  std::filesystem::create_directories(io);
  WriteFile(io / "stdin", stdinText);

  std::vector<std::string> argv = {binary};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = ProgramEnvironment(extraEnv);
  std::vector<char*> argvPointers = Pointers(argv);
  std::vector<char*> envPointers = Pointers(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, (io / "stdin").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (io / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (io / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argvPointers.data(), envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    throw std::runtime_error("cannot start " + binary);
  }
  int waitStatus = 0;
  waitpid(pid, &waitStatus, 0);

  RunResult result;
  result.exitStatus = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
  result.out = ReadFile(io / "stdout");
  result.err = ReadFile(io / "stderr");
  std::filesystem::remove_all(io);
  return result;
}

}  // namespace txptest
