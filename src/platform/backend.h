// What a platform backend provides below the boundary of src/adapter/platform.h.
// Backends translate and nothing more: no messages, no program logic.
#pragma once

#include <cstdint>

namespace txp {

// The PCI BIOS's return codes (AH) for the calls' failures.
constexpr uint8_t PCI_FUNCTION_NOT_SUPPORTED = 0x81;  // as a PC without a PCI BIOS answers
constexpr uint8_t PCI_BAD_VENDOR_ID = 0x83;
constexpr uint8_t PCI_DEVICE_NOT_FOUND = 0x86;
constexpr uint8_t PCI_BAD_REGISTER_NUMBER = 0x87;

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

// The port accesses as two plain functions on a context. The boundary calls
// them for every access that nobody records, millions in one flash pass, so
// that a backend whose accesses are a few loads and stores is reached without
// a virtual call.
struct PortAccess {
  void* context = nullptr;
  uint16_t (*read)(void* context, uint16_t port) = nullptr;
  void (*write)(void* context, uint16_t port, uint16_t value) = nullptr;
};

// Called just before a simulated power cut ends the process, with the port
// access the cut follows (kind 'R' or 'W'; kind 0 when it comes before the
// first one), so that the boundary can record that access and its buffered
// records reach their files first.
using PowerCutHook = void (*)(char kind, uint16_t port, uint16_t value);

class Backend {
 public:
  virtual ~Backend() = default;
  virtual PciFindAnswer FindDevice(uint16_t deviceId, uint16_t vendorId, uint16_t index) = 0;
  virtual PciConfigAnswer ReadConfigWord(uint8_t busNumber, uint8_t deviceFunction,
                                         uint16_t offset) = 0;
  virtual uint16_t PortRead16(uint16_t port) = 0;
  virtual void PortWrite16(uint16_t port, uint16_t value) = 0;
  virtual void Delay(uint32_t microseconds) = 0;

  // Before the program works on the adapter whose window starts at ioBase, and
  // again at the start of each pass that must not be cut short: false when the
  // adapter may not be driven now, its reason given on standard error. A
  // machine whose adapters nobody else can take has nothing to check.
  virtual bool CheckAdapter(uint16_t ioBase) {
    (void)ioBase;
    return true;
  }
  // A flash status poll's clock: a poll begun at PollStart goes on past its
  // read count while PollTimeLeft. Where the read count alone bounds a poll
  // (the simulated PC, whose traces depend on it) there is no time left.
  virtual uint32_t PollStart() { return 0; }
  virtual bool PollTimeLeft(uint32_t start) {
    (void)start;
    return false;
  }

  // The functions the boundary calls for the port accesses, asked for once
  // each time the platform opens. The default passes each access to
  // PortRead16 and PortWrite16; a backend may hand out a leaner pair.
  virtual PortAccess Ports() {
    return PortAccess{this,
                      [](void* self, uint16_t port) {
                        return static_cast<Backend*>(self)->PortRead16(port);
                      },
                      [](void* self, uint16_t port, uint16_t value) {
                        static_cast<Backend*>(self)->PortWrite16(port, value);
                      }};
  }
};

}  // namespace txp
