// NOVRAM fixtures: chip images made byte by byte, and a simulated machine whose
// NOVRAM files hold them before it opens.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.h"

namespace txptest {

using NvramCells = std::vector<uint8_t>;  // 256 bytes, word i at 2i (low) and 2i+1 (high)

NvramCells ErasedNvram();
// A valid image: "TXP " and version 1, a filler pattern, the serial value in
// bytes 0x17-0x19, the second-chip byte at 0x13 and the checksum at 0xFF.
NvramCells ValidNvram(uint32_t serialNumber, uint8_t secondChip = 0);
// Puts a serial value where the adapter keeps it: its high byte at 0x17, low
// byte at 0x18 and middle byte at 0x19.
void StampSerial(NvramCells* cells, uint32_t serialNumber);
// Sets byte 0xFF so that the 8-bit sum of all bytes is 0.
void SealNvram(NvramCells* cells);

// Generation-1 adapters at I/O bases 0x300, 0x400, ... whose NOVRAM files hold
// the images given, each with the same "faults" object.
class NvramMachine {
 public:
  explicit NvramMachine(const std::vector<NvramCells>& nvrams, std::string_view faults = "{}");
  bool opened() const { return machine_->opened(); }
  // Sets IoBase and AdapterAddress for an adapter as the dispatcher does.
  void UseAdapter(int adapter) const;
  // What the adapter's NOVRAM file holds now.
  NvramCells Cells(int adapter = 0) const;
  // Every platform call so far.
  PlatformRecorder& recorder() const { return machine_->recorder(); }
  // Closes the platform; the record stays.
  void Close() { machine_->Close(); }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<TestMachine> machine_;
};

}  // namespace txptest
