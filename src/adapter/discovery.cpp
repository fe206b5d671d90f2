// Discovery searches each generation's device ID on its own index sequence:
// the PCI BIOS numbers devices of one ID from 0, so sharing one index between
// the two IDs would hide an adapter of the second generation behind one of
// the first.
#include "adapter/discovery.h"

#include "adapter/platform.h"
#include "common/messages.h"
#include "program_state.h"
#include "run_flags.h"

namespace {

constexpr uint16_t PCI_SUBSYSTEM_VENDOR_ID = 0x2C;
constexpr uint16_t PCI_SUBSYSTEM_ID = 0x2E;
constexpr uint16_t PCI_BAR0_LOW = 0x10;
// Each ID is tried at indexes 0 to 7, and a skipped device uses up an index too.
constexpr uint16_t MAX_SEARCH_INDEX = 8;
// Clears the low byte, which holds the BAR's flag bits: 0xD801 becomes 0xD800.
constexpr uint16_t IO_BASE_MASK = 0xFF00;

enum SubsystemVerdict { SUBSYSTEM_ACCEPTED, SUBSYSTEM_SKIPPED, SUBSYSTEM_READ_FAILED };

bool OwnSubsystemId(uint16_t generation, uint16_t subsystemId) {
  if (GENERATION_2 == generation) {
    return 2 == subsystemId;
  }
  return 0 == subsystemId || 1 == subsystemId;
}

// With FLAG_IGNORE_SUBSYSTEM set nothing is read, so a failing subsystem read cannot end the
// search. Otherwise both words must fit, the ID being checked first.
SubsystemVerdict CheckSubsystem(uint8_t bus, uint8_t deviceFunction, uint16_t generation) {
  if ((RunFlags & FLAG_IGNORE_SUBSYSTEM) != 0) {
    return SUBSYSTEM_ACCEPTED;
  }
  uint16_t word = 0;
  if (PciReadConfigWord(bus, deviceFunction, PCI_SUBSYSTEM_ID, &word).carry) {
    return SUBSYSTEM_READ_FAILED;
  }
  if (!OwnSubsystemId(generation, word)) {
    return SUBSYSTEM_SKIPPED;
  }
  if (PciReadConfigWord(bus, deviceFunction, PCI_SUBSYSTEM_VENDOR_ID, &word).carry) {
    return SUBSYSTEM_READ_FAILED;
  }
  // A subsystem vendor of 0 is accepted as well as Norvex's own.
  return (NORVEX_VENDOR_ID == word || 0 == word) ? SUBSYSTEM_ACCEPTED : SUBSYSTEM_SKIPPED;
}

// The caller makes sure the table has room. ioBase stays 0 until ReadIoBases fills it in.
void Record(uint8_t bus, uint8_t deviceFunction, uint16_t generation) {
  AdapterRecord& record = AdapterTable[AdapterCount++];
  record.busNumber = bus;
  record.deviceFunction = deviceFunction;
  record.ioBase = 0;
  record.generation = generation;
}

// Searches one device ID from index 0. Returns false when a subsystem read
// failed, which ends the whole search.
bool SearchGeneration(uint16_t deviceId, uint16_t generation) {
  for (uint16_t index = 0; index < MAX_SEARCH_INDEX && AdapterCount < MAX_ADAPTERS; ++index) {
    uint8_t bus = 0;
    uint8_t deviceFunction = 0;
    PciBiosResult found = PciFindDevice(deviceId, NORVEX_VENDOR_ID, index, &bus, &deviceFunction);
    // No further device answers to this ID. That is the normal end, so true lets the other
    // generation be searched.
    if (found.carry || 0 != found.returnCode) {
      return true;
    }
    SubsystemVerdict verdict = CheckSubsystem(bus, deviceFunction, generation);
    if (SUBSYSTEM_READ_FAILED == verdict) {
      return false;
    }
    if (SUBSYSTEM_ACCEPTED == verdict) {
      Record(bus, deviceFunction, generation);
    }
  }
  return true;
}

// One adapter without a usable base fails the whole discovery: a word of 0x00E1, for instance,
// masks to 0 and is refused.
bool ReadIoBases() {
  for (uint16_t i = 0; i < AdapterCount; ++i) {
    AdapterRecord& record = AdapterTable[i];
    uint16_t word = 0;
    PciBiosResult read =
        PciReadConfigWord(record.busNumber, record.deviceFunction, PCI_BAR0_LOW, &word);
    if (read.carry || 0 != read.returnCode || 0 == (word & IO_BASE_MASK)) {
      return false;
    }
    record.ioBase = word & IO_BASE_MASK;
  }
  return true;
}

}  // namespace

int DiscoverAdapters() {
  if (!PlatformOpen()) {
    return DISCOVERY_FAILED;
  }
  AdapterCount = 0;
  // Generation 1 adapters come first in the table. A failed subsystem read there leaves generation
  // 2 unsearched, yet adapters already recorded still count.
  if (SearchGeneration(TXP4500_DEVICE_ID, GENERATION_1)) {
    SearchGeneration(NXA4600_DEVICE_ID, GENERATION_2);
  }
  if (0 == AdapterCount) {
    Say("Norvex TXP4xxx adapter not found.\n");
    return DISCOVERY_FAILED;
  }
  if (!ReadIoBases()) {
    Say("Error getting adapter base address\n");
    return DISCOVERY_FAILED;
  }
  return DISCOVERY_OK;
}

// ioBase must be the masked value, low byte clear. The pointer goes into AdapterTable, which the
// next DiscoverAdapters refills.
const AdapterRecord* FindAdapter(uint16_t ioBase) {
  for (uint16_t i = 0; i < AdapterCount; ++i) {
    if (AdapterTable[i].ioBase == ioBase) {
      return &AdapterTable[i];
    }
  }
  return nullptr;
}
