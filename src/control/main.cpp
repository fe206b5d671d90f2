// txpflash: the TXP4xxx NOVRAM and FLASH Programming Utility.
#include "control/main_flow.h"

int main(int argc, char** argv) { return RunUtility(argc - 1, argv + 1); }
