// Finding the Norvex adapters on the PCI bus.
#pragma once

#include <cstdint>

#include "adapter_record.h"
#include "platform/pci_ids.h"

// Results of DiscoverAdapters.
constexpr int DISCOVERY_OK = 0;
constexpr int DISCOVERY_FAILED = 1;  // the program ends with exit status 1

// Fills AdapterTable and AdapterCount, opening the platform first.
int DiscoverAdapters();

// The adapter of AdapterTable whose window starts at ioBase, or null.
const AdapterRecord* FindAdapter(uint16_t ioBase);
