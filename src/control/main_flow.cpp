#include "control/main_flow.h"

int RunUtility(int, char**) { return 0; }
