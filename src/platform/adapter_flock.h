// One program at a time per adapter, on every platform: an flock on a file
// that stands for the adapter (a real card's resource0, a simulated card's
// NOVRAM chip file), and how the program that holds it is named.
#pragma once

#include <string>

namespace txpplatform {

// Takes the flock on the file open at fd (path names it in messages). When
// another program holds it: with wait, says so once on standard error and
// waits until it is free or a signal arrives; without, fails. False with a
// one-line reason on failure.
bool FlockAdapter(int fd, const std::string& path, const std::string& adapterName, bool wait,
                  std::string* error);

// The holder of an flock on the file open at fd as /proc/locks names it:
// "process N (its name)", or "another program" when it cannot be told.
std::string LockHolder(int fd, const std::string& procRoot = "/proc");
// The number of the process that holds it, or -1 when none can be told.
int LockHolderProcess(int fd, const std::string& procRoot = "/proc");

}  // namespace txpplatform
