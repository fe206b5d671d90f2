// Placeholder until the NOVRAM protocol lands.
#include "novram/nvram_protocol.h"

#include "adapter/platform.h"
#include "program_state.h"

void NvramDelay() { PlatformDelay(2); }

void NvramDeselect() {
  PortWrite16(AdapterAddress, 0);
  NvramDelay();
}
