// txpflash: the TXP4xxx NOVRAM and FLASH Programming Utility.
#include <csignal>

#include "common/stop_request.h"
#include "control/main_flow.h"

int main(int argc, char** argv) {
  // A write past the file-size limit then fails like one onto a full disk and
  // is reported, instead of killing the program half-way through a file.
  signal(SIGXFSZ, SIG_IGN);
  InstallStopHandlers();
  return RunUtility(argc - 1, argv + 1);
}
