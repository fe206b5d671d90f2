// txpflash: the TXP4xxx NOVRAM and FLASH Programming Utility.
#include "common/stop_request.h"
#include "control/main_flow.h"

int main(int argc, char** argv) {
  InstallStopHandlers();
  return RunUtility(argc - 1, argv + 1);
}
