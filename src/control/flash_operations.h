// The dispatcher's cases for the operations that touch the flash.
#pragma once

// Runs an operation that touches the flash (the write of NOVRAM and flash,
// the flash's write, verification and save, the BIOS update, the version) on
// the current adapter and returns true; returns false, doing nothing, for any
// other code.
bool DispatchFlashOperation(char operationCode);
