// The port part replaced by a simulated machine's register windows, so that
// the Linux backend's discovery and checks run end to end with no hardware.
// The machine comes in as a plain backend: this code knows no simulator.
#pragma once

#include "platform/backend.h"
#include "platform/linux/port_access.h"

namespace txplinux {

class SimPortWindow : public PortWindow {
 public:
  // The machine must outlive the window.
  explicit SimPortWindow(txp::Backend& machine) : machine_(machine) {}
  int Read16(uint16_t port, uint16_t* value) override {
    *value = machine_.PortRead16(port);
    return 0;
  }
  int Write16(uint16_t port, uint16_t value) override {
    machine_.PortWrite16(port, value);
    return 0;
  }

 private:
  txp::Backend& machine_;
};

}  // namespace txplinux
