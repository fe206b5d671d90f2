// The entry point of one run: command line, banner, discovery, choice of
// adapter and operation, then the run loop. Returns the exit status.
#pragma once

int RunUtility(int argumentCount, char** arguments);
