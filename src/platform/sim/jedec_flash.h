// A 128 KB byte-wide flash chip with the JEDEC single-supply command set,
// driven only by bus cycles.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace txpsim {

constexpr uint32_t FLASH_SIZE = 0x20000;

struct FlashSettings {
  uint8_t deviceCode = 0x20;        // 0x6D: boot-sector geometry
  uint32_t programBusyReads = 1;    // status reads that show busy after a byte program
  uint32_t eraseBusyReads = 16;     // the same after a sector erase
  std::vector<uint32_t> eraseFail;     // erasing a sector holding one never ends, bit 5 set
  std::vector<uint32_t> programFail;   // programming one never ends, bit 5 set
  std::vector<uint32_t> dq5Glitch;     // first status read after programming one shows bit 5
  bool neverReady = false;
  bool writeProtect = false;
};

class JedecFlash {
 public:
  // cells: 131,072 bytes, byte k at flash address k, changed in place.
  JedecFlash(std::span<uint8_t, FLASH_SIZE> cells, FlashSettings settings);

  void BusWrite(uint32_t address, uint8_t value);
  uint8_t BusRead(uint32_t address);

 private:
  std::span<uint8_t, FLASH_SIZE> cells_;
  FlashSettings settings_;
};

}  // namespace txpsim
