// The dispatcher's cases for the operations that touch the flash.
#pragma once

// Runs 'a', 'f', 'c', 'w', 'u' or 'v' on the current adapter and returns true;
// returns false, doing nothing, for any other code.
bool DispatchFlashOperation(char operationCode);
