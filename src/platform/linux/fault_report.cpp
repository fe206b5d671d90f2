/*
 * Flushes standard output before each fault line, so that the two streams keep their order when
 * they share a terminal.
 */
#include "platform/linux/fault_report.h"

#include <cstdio>

namespace txplinux {

void ReportFault(const std::string& line) {
  fflush(stdout);
  fprintf(stderr, "txpflash: %s\n", line.c_str());
  fflush(stderr);
}

std::string Printable(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    if (c < ' ' || c > '~') {
      c = '?';
    }
  }
  return shown;
}

}  // namespace txplinux
