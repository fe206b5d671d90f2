// One operation on the current adapter.
#pragma once

// Carries out operationCode on the adapter at AdapterAddress; the outcome is
// left in status.
void DispatchOperation(char operationCode);
