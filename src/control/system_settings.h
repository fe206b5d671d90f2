// The station's settings file, /etc/txpflash.conf (TXP_CONFIG names another):
// KEY=VALUE lines that set TXP_PLATFORM and the other TXP_* settings for every
// run on the station. A setting in the environment wins over the file's.
#pragma once

// Reads the file when it is there and sets what the environment does not.
// False, with one line on standard error, when the named file cannot be
// read, is not a safe file (owned by root or the caller, writable by nobody
// else) or holds a line that is not a known KEY=VALUE: the run then ends with
// exit status 1 before anything is printed or touched.
bool LoadSystemSettings();

// When the run drives the simulated PC where a real adapter is likely meant
// (under sudo, which drops the caller's settings, or as root with no machine
// directory of its own), says so on standard error.
void WarnIfSimulatedWhereRealIsLikely();
