// One operation on the current adapter.
#pragma once

// Carries out operationCode on the adapter at AdapterAddress; the outcome is
// left in status. An operation that a stop request cuts short ends with the
// adapter's registers restored, as a flash operation always ends.
void DispatchOperation(char operationCode);
