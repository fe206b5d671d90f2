// What a platform backend provides below the boundary of src/adapter/platform.h.
// Backends translate and nothing more: no messages, no program logic.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace txp {

struct PciFindAnswer {
  bool carry = true;
  uint8_t returnCode = 0;
  uint8_t busNumber = 0;
  uint8_t deviceFunction = 0;
};

struct PciConfigAnswer {
  bool carry = false;
  uint8_t returnCode = 0;
  uint16_t word = 0xFFFF;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual PciFindAnswer FindDevice(uint16_t deviceId, uint16_t vendorId, uint16_t index) = 0;
  virtual PciConfigAnswer ReadConfigWord(uint8_t busNumber, uint8_t deviceFunction,
                                         uint16_t offset) = 0;
  virtual uint16_t PortRead16(uint16_t port) = 0;
  virtual void PortWrite16(uint16_t port, uint16_t value) = 0;
  virtual void Delay(uint32_t microseconds) = 0;
};

// A backend that could not be opened reports why in one line.
struct BackendOpenError {
  std::string message;
};

}  // namespace txp
