// Placeholder until the flash operations land.
#include "control/flash_operations.h"

bool DispatchFlashOperation(char) { return false; }
