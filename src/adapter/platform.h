// The platform boundary: everything the utility does to hardware passes through
// these calls. The PCI BIOS calls answer with the carry flag and AH return code
// as interrupt 0x1A function 0xB1 does; ports are 16 bits wide. A backend chosen
// at run time (TXP_PLATFORM) answers them; TXP_TRACE records every call.
#pragma once

#include <cstdint>

struct PciBiosResult {
  bool carry;          // set: the call failed
  uint8_t returnCode;  // AH
};

namespace txp {
struct Settings;
}

// The run's settings, read once at start: which backend PlatformOpen opens,
// and the trace it writes. Until they are handed over, the defaults hold.
void PlatformConfigure(const txp::Settings& settings);

// Selects and opens the backend. On failure prints one line on standard error
// naming the fault and returns false; nothing on the bus has been touched then.
bool PlatformOpen();
void PlatformClose();
// One line naming the platform in use, for the banner; touches nothing.
const char* PlatformDescription();

// AL = 0x02: the index-th device with these IDs; BH bus, BL device/function.
PciBiosResult PciFindDevice(uint16_t deviceId, uint16_t vendorId, uint16_t index,
                            uint8_t* busNumber, uint8_t* deviceFunction);
// AL = 0x09: the configuration word at offset; CX the word.
PciBiosResult PciReadConfigWord(uint8_t busNumber, uint8_t deviceFunction, uint16_t offset,
                                uint16_t* word);

uint16_t PortRead16(uint16_t port);
void PortWrite16(uint16_t port, uint16_t value);
void PlatformDelay(uint32_t microseconds);

// Before the utility works on the adapter at ioBase, and again at the start of
// every pass that must not be cut short: false when the adapter may not be
// driven now (on a real PC a kernel driver may have taken it, or it may have
// gone, since discovery); the reason is on standard error then, and nothing
// has been written to the adapter.
bool PlatformCheckAdapter(uint16_t ioBase);

// A flash status poll's clock. On the simulated PC the poll's read count alone
// bounds it; on real hardware a slow but good sector erase can outlast that
// count, so a poll begun at PlatformPollStart also goes on while
// PlatformPollTimeLeft.
uint32_t PlatformPollStart();
bool PlatformPollTimeLeft(uint32_t start);
