// The whole program run in the test's own process, as main runs it after its
// start-up: for tests that need the program's state, or a backend the test
// installed, as the run left them. Header-only, since it captures standard
// error through GoogleTest, which the support library does without.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapter/platform.h"
#include "control/main_flow.h"
#include "program_state.h"
#include "settings/settings.h"
#include "support/test_support.h"

namespace txptest {

// What a run of the program in this process printed, and how it ended.
struct CapturedRun {
  int exitStatus = -1;
  std::string out;
  std::string err;
};

// Runs the program in this process on the platform as it is set up, with
// the settings of the environment (no settings file) and standard input
// reading input, and closes the platform after it.
inline CapturedRun RunCaptured(std::vector<std::string> args, const std::string& input = "") {
  SetConsoleInput(input);
  ResetProgramState();
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  CapturedRun run;
  testing::internal::CaptureStderr();
  {
    OutputCapture out;
    run.exitStatus =
        RunUtility(static_cast<int>(argv.size()), argv.data(), txp::EnvironmentSettings());
    run.out = out.Take();
  }
  run.err = testing::internal::GetCapturedStderr();
  PlatformClose();
  return run;
}

}  // namespace txptest
