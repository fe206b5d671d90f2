/*
 * Makes NOVRAM images in memory and writes them out as the chip files of a simulated machine.
 * NvramMachine writes the files first and opens the machine after, then points the program's
 * globals at adapter 0. Chip files and machine description share the names from AdapterName, which
 * is how each image reaches its adapter.
 */
#include "support/nvram_helpers.h"

#include <cstdio>

#include "adapter/registers.h"
#include "program_state.h"

namespace txptest {
namespace {

constexpr uint16_t FIRST_IO_BASE = 0x300;
constexpr uint16_t IO_BASE_STEP = 0x100;

std::string AdapterName(size_t adapter) { return "adapter" + std::to_string(adapter); }

std::string MachineJson(size_t adapters, std::string_view faults) {
  std::string json = R"({"format": 1, "devices": [)";
  for (size_t adapter = 0; adapter < adapters; ++adapter) {
    char bar0[8];
    // Bit 0 set marks a PCI BAR as I/O space, so the adapter at 0x300 gets "0x0301" and the next
    // one "0x0401".
    snprintf(bar0, sizeof bar0, "0x%04X",
             static_cast<unsigned>(FIRST_IO_BASE + adapter * IO_BASE_STEP + 1));
    json += (adapter == 0 ? "" : ", ");
    json += R"({"name": ")" + AdapterName(adapter) + R"(", "generation": 1, "bar0": ")" + bar0 +
            R"(", "faults": )" + std::string(faults) + "}";
  }
  return json + "]}";
}

}  // namespace

NvramCells ErasedNvram() { return NvramCells(256, 0xFF); }

// Stores the two's complement of the sum of bytes 0 to 254: a sum of 0x34 gives 0xCC, and a sum of
// 0 gives 0x100, which the cast cuts to 0. Any later change to the cells needs a new seal.
void SealNvram(NvramCells* cells) {
  uint8_t sum = 0;
  for (size_t offset = 0; offset < 255; ++offset) {
    sum = static_cast<uint8_t>(sum + (*cells)[offset]);
  }
  (*cells)[255] = static_cast<uint8_t>(0x100 - sum);
}

// 0x123456 is stored as 12 56 34. Bits 24 to 31 are dropped, and the checksum is left as it was.
void StampSerial(NvramCells* cells, uint32_t serialNumber) {
  (*cells)[0x17] = static_cast<uint8_t>(serialNumber >> 16);
  (*cells)[0x18] = static_cast<uint8_t>(serialNumber);
  (*cells)[0x19] = static_cast<uint8_t>(serialNumber >> 8);
}

NvramCells ValidNvram(uint32_t serialNumber, uint8_t secondChip) {
  NvramCells cells(256);
  for (size_t offset = 0; offset < cells.size(); ++offset) {
    // The factor 7 is odd, so the 256 offsets give 256 different bytes before the fixed fields go
    // in.
    cells[offset] = static_cast<uint8_t>(offset * 7 + 3);
  }
  cells[0] = 'T';
  cells[1] = 'X';
  cells[2] = 'P';
  cells[3] = ' ';
  cells[4] = 1;
  cells[5] = 0;
  cells[0x13] = secondChip;
  StampSerial(&cells, serialNumber);
  SealNvram(&cells);
  return cells;
}

NvramMachine::NvramMachine(const std::vector<NvramCells>& nvrams, std::string_view faults)
    : dir_(std::filesystem::current_path() / "txpsim") {
  // TestMachine uses this same txpsim directory and creates only its machine.json there.
  std::filesystem::create_directories(dir_);
  for (size_t adapter = 0; adapter < nvrams.size(); ++adapter) {
    WriteBytes(dir_ / (AdapterName(adapter) + ".nvram"), nvrams[adapter]);
  }
  machine_ = std::make_unique<TestMachine>(MachineJson(nvrams.size(), faults));
  UseAdapter(0);
}

void NvramMachine::UseAdapter(int adapter) const {
  IoBase = static_cast<uint16_t>(FIRST_IO_BASE + adapter * IO_BASE_STEP);
  AdapterAddress = static_cast<uint16_t>(IoBase + REG_NVRAM);
}

NvramCells NvramMachine::Cells(int adapter) const {
  return ReadBytes(dir_ / (AdapterName(static_cast<size_t>(adapter)) + ".nvram"));
}

}  // namespace txptest
