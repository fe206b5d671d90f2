#include "platform/fault_report.h"

#include <cstdio>

namespace txpplatform {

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

}  // namespace txpplatform
