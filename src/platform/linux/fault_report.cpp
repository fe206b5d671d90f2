#include "platform/linux/fault_report.h"

#include <cstdio>

namespace txplinux {

void ReportFault(const std::string& line) {
  fflush(stdout);
  fprintf(stderr, "txpflash: %s\n", line.c_str());
  fflush(stderr);
}

}  // namespace txplinux
