// The PCI identity of the Norvex adapters: what discovery looks for, and what
// the simulated adapters and their BIOS images answer with.
#pragma once

#include <cstdint>

constexpr uint16_t NORVEX_VENDOR_ID = 0x1F3A;
constexpr uint16_t TXP4500_DEVICE_ID = 0x4500;  // generation 1
constexpr uint16_t NXA4600_DEVICE_ID = 0x4600;  // generation 2
