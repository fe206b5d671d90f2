/*
 * Forwards 16-bit port reads and writes to the machine and returns 0 for both, with no failure
 * path.
 */
#include "platform/linux/sim_ports.h"

#include "platform/sim/sim_machine.h"

namespace txplinux {

int SimPortWindow::Read16(uint16_t port, uint16_t* value) {
  *value = machine_.PortRead16(port);
  return 0;
}

int SimPortWindow::Write16(uint16_t port, uint16_t value) {
  machine_.PortWrite16(port, value);
  return 0;
}

}  // namespace txplinux
