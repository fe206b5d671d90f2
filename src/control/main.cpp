// txpflash: the TXP4xxx NOVRAM and FLASH Programming Utility.
#include <sys/stat.h>

#include "common/stop_request.h"
#include "control/main_flow.h"

int main(int argc, char** argv) {
  // A run as root may leave its files where other users can reach them: a
  // flash.tmp that anyone could change before it is programmed would put
  // their BIOS on the adapter. Whatever the caller's umask, nothing the
  // program creates is writable by everyone.
  umask(umask(0) | S_IWOTH);
  InstallStopHandlers();
  return RunUtility(argc - 1, argv + 1);
}
