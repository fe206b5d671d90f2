// Finding the Norvex adapters on the PCI bus.
#pragma once

#include <cstdint>

constexpr uint16_t NORVEX_VENDOR_ID = 0x1F3A;
constexpr uint16_t TXP4500_DEVICE_ID = 0x4500;  // generation 1
constexpr uint16_t NXA4600_DEVICE_ID = 0x4600;  // generation 2

// Results of DiscoverAdapters.
constexpr int DISCOVERY_OK = 0;
constexpr int DISCOVERY_FAILED = 1;  // the program ends with exit status 1

// Fills AdapterTable and AdapterCount, opening the platform first.
int DiscoverAdapters();
