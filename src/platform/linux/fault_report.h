// One line on standard error for a fault the Linux backend meets. Standard
// output stays the program's own, so that it reads the same on every platform.
#pragma once

#include <string>

namespace txplinux {

// Prints "txpflash: <line>" on standard error, after what standard output holds.
void ReportFault(const std::string& line);

}  // namespace txplinux
