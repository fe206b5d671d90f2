// One line on standard error for a fault a backend meets. Standard output
// stays the program's own, so that it reads the same on every platform.
#pragma once

#include <string>
#include <string_view>

namespace txpplatform {

// Prints "txpflash: <line>" on standard error, after what standard output holds.
void ReportFault(const std::string& line);

// Text that another program or user chose (a process name, a link target),
// fit to print on an operator's terminal: every byte that is not printable
// ASCII, escape sequences included, becomes '?'.
std::string Printable(std::string_view text);

}  // namespace txpplatform
