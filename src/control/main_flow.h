// The entry point of one run: command line, banner, discovery, choice of
// adapter and operation, then the run loop. Returns the exit status.
#pragma once

#include "control/run_loop.h"

// A run that could not start, or whose operation failed.
constexpr int EXIT_FAILURE_STATUS = 1;

// settings are the run's, read once at start; allAdaptersMode, when not null,
// may take over a run over all adapters.
int RunUtility(int argumentCount, char** arguments, const txp::Settings& settings,
               const AllAdaptersMode* allAdaptersMode = nullptr);

// The answers to the address prompt and the menu, as read into LineBuffer.
// ReadAddressAnswer sets AdapterAddress when the line begins with a number and
// returns false when it holds nothing but white space; ReadMenuAnswer sets
// OperationCode and returns false for an empty line.
bool ReadAddressAnswer();
bool ReadMenuAnswer();
