// A 128 KB byte-wide flash chip with the JEDEC single-supply command set,
// driven only by bus cycles.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace txpsim {

constexpr uint32_t FLASH_SIZE = 0x20000;

class SimClock;

struct FlashSettings {
  uint8_t deviceCode = 0x20;      // 0x6D: boot-sector geometry
  uint32_t programBusyReads = 1;  // status reads that show busy after a byte program
  uint32_t eraseBusyReads = 16;   // the same after a sector erase
  // On a timed machine, the time a byte program and a sector erase take
  // instead of the busy reads (a chip erase takes that of every sector it
  // holds), on the machine's clock; without one, on the wall clock.
  bool timed = false;
  int64_t programNanoseconds = 0;
  int64_t eraseNanoseconds = 0;
  const SimClock* clock = nullptr;
  std::vector<uint32_t> eraseFail;    // erasing a sector holding one never ends, bit 5 set
  std::vector<uint32_t> programFail;  // programming one never ends, bit 5 set
  std::vector<uint32_t> dq5Glitch;    // first status read after programming one shows bit 5
  bool neverReady = false;
  bool writeProtect = false;
};

class JedecFlash {
 public:
  // cells: 131,072 bytes, byte k at flash address k, changed in place.
  JedecFlash(std::span<uint8_t, FLASH_SIZE> cells, FlashSettings settings);

  // address: 17 bits; A16 is the bank bit.
  void BusWrite(uint32_t address, uint8_t value);
  // Inline for the usual case, the array in read mode: a verification or a
  // dump reads every cell this way.
  uint8_t BusRead(uint32_t address) {
    if (Mode::ARRAY == mode_) {
      return cells_[address & (FLASH_SIZE - 1)];
    }
    return ModeRead(address);
  }

 private:
  // Where a command sequence stands between its bus cycles.
  enum class Phase : uint8_t {
    IDLE,                 // waiting for the first unlock cycle
    FIRST_UNLOCK,         // 0xAA at 0x5555 taken
    SECOND_UNLOCK,        // 0x55 at 0x2AAA taken: the command byte comes next
    PROGRAM_ADDRESS,      // 0xA0 taken: the next cycle is the address and its data
    ERASE_SETUP,          // 0x80 taken: a second pair of unlock cycles follows
    ERASE_FIRST_UNLOCK,   // 0xAA at 0x5555 taken after the erase set-up
    ERASE_SECOND_UNLOCK,  // 0x55 at 0x2AAA taken: the erase confirm comes next
  };
  // What a read gives.
  enum class Mode : uint8_t {
    ARRAY,       // the cells
    AUTOSELECT,  // manufacturer and device codes
    BUSY,        // the status byte of the embedded operation that runs
  };

  struct Sector {
    uint32_t start;
    uint32_t size;
  };

  // Out of line, so that the array read inlined into the window's port read
  // does not pay for the status read's registers.
  [[gnu::noinline]] uint8_t ModeRead(uint32_t address);
  void Reset();
  void Step(bool cycleMatches, Phase next);
  void TakeCommand(uint32_t address, uint8_t command);
  void TakeEraseConfirm(uint32_t address, uint8_t command);
  void StartProgram(uint32_t address, uint8_t data);
  void StartErase(uint32_t start, uint32_t size, bool failing);
  void StartOperation(uint32_t busyReads, bool failing);
  void Complete();
  // Untimed chips, the usual kind, keep the test inline and never read the clock.
  bool TimeHasEnded() { return settings_.timed && TimedOperationEnded(); }
  bool TimedOperationEnded();
  int64_t Now() const;
  [[gnu::noinline]] void StartTimer();
  int64_t SectorsIn(uint32_t size) const;
  uint8_t StatusRead();
  uint8_t AutoselectRead(uint32_t address) const;
  Sector SectorHolding(uint32_t address) const;
  bool SectorFails(Sector sector) const;
  bool HasFault(uint32_t address, uint8_t fault) const;

  std::span<uint8_t, FLASH_SIZE> cells_;
  FlashSettings settings_;
  std::vector<uint8_t> faultAt_;  // per address, FAULT_* bits; empty when no address has one

  Phase phase_ = Phase::IDLE;
  Mode mode_ = Mode::ARRAY;

  // The embedded operation: program writes target_ into one cell, erase fills a range.
  uint32_t operationStart_ = 0;
  uint32_t operationSize_ = 0;
  bool erasing_ = false;
  uint8_t target_ = 0;
  uint32_t busyReadsLeft_ = 0;
  int64_t busyUntil_ = 0;       // on a timed chip, the clock's time the operation ends
  bool endless_ = false;        // never ends: a failing chip, or flash_never_ready
  bool failed_ = false;         // DQ5 shows the exceeded time limit
  bool glitchPending_ = false;  // the next status read shows DQ5 once
  bool toggle_ = false;         // DQ6
};

}  // namespace txpsim
