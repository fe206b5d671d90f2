// txpflash: the TXP4xxx NOVRAM and FLASH Programming Utility.
#include "control/main_flow.h"
#include "stop_request.h"

int main(int argc, char** argv) {
  InstallStopHandlers();
  return RunUtility(argc - 1, argv + 1);
}
