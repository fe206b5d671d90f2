// The port part replaced by a simulated machine's register windows, so that
// the Linux backend's discovery and checks run end to end with no hardware.
#pragma once

#include <memory>

#include "platform/linux/port_access.h"

namespace txpsim {
class SimMachine;
}

namespace txplinux {

class SimPortWindow : public PortWindow {
 public:
  // The machine must outlive the window.
  explicit SimPortWindow(txpsim::SimMachine& machine) : machine_(machine) {}
  int Read16(uint16_t port, uint16_t* value) override;
  int Write16(uint16_t port, uint16_t value) override;

 private:
  txpsim::SimMachine& machine_;
};

}  // namespace txplinux
