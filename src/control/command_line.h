// The DOS-style switches of an unattended run.
#pragma once

// Results of ParseCommandLine.
constexpr int PARSE_CONTINUE = -1;   // the run goes on
constexpr int PARSE_HELP_SHOWN = 0;  // exit status 0
constexpr int PARSE_ERROR = 1;       // exit status 1

// arguments: the program's arguments after its name. Sets RunFlags,
// OperationCode, AdapterAddress, ValueFileName and RomFileNameGen1.
int ParseCommandLine(int argumentCount, char** arguments);
