// A 93C56 serial EEPROM in 16-bit organisation, driven only at its pins.
#pragma once

#include <cstdint>
#include <span>

namespace txpsim {

class SimClock;

enum class EepromFault { NONE, STUCK_HIGH, STUCK_LOW, NEVER_READY, IGNORE_WRITES };

struct EepromSettings {
  EepromFault fault = EepromFault::NONE;
  uint32_t busyPolls = 3;  // status reads that show busy after each erase or write
  // On a timed machine, the time each erase or write takes instead, on the
  // machine's clock (without one, on the wall clock); the busy polls count
  // then for nothing.
  bool timed = false;
  int64_t cycleNanoseconds = 0;
  const SimClock* clock = nullptr;
};

class Eeprom93C56 {
 public:
  // cells: 256 bytes, word i at bytes 2i (low) and 2i+1 (high); the chip changes
  // them in place, so a file mapped there holds every change at once.
  Eeprom93C56(std::span<uint8_t, 256> cells, EepromSettings settings);

  void SetLines(bool chipSelect, bool clock, bool dataIn);
  // The DO line as the host samples it now; a status read while busy counts
  // toward the end of the self-timed cycle.
  bool ReadDataOut();

 private:
  // Where the instruction being clocked in stands; reset whenever CS changes.
  enum class Phase : uint8_t {
    STANDBY,      // waiting for the start bit; leading zeros are ignored
    INSTRUCTION,  // taking the 2 opcode and 8 address bits
    DATA,         // taking the 16 data bits of WRITE or WRAL
    READ_OUT,     // shifting words out on DO, one bit per rising SK edge
    COMPLETE,     // instruction whole; further clocks do nothing until CS falls
  };
  // The self-timed operations, armed by a complete instruction and started by CS falling.
  enum class Operation : uint8_t { NONE, ERASE, WRITE, ERASE_ALL, WRITE_ALL };

  void Deselect();
  void RisingEdge(bool dataIn);
  void DecodeInstruction();
  void DecodeMiscellaneous();
  void ShiftOutNextBit();
  void StartCycle();
  void EndCycle();
  bool DriveLevel();
  // True while a self-timed cycle runs; on a timed chip, one whose time has
  // passed ends here, when the pins are next looked at.
  bool Busy();
  int64_t Now() const;
  uint16_t Word(uint8_t address) const;
  void SetWord(uint8_t address, uint16_t value);

  std::span<uint8_t, 256> cells_;
  EepromSettings settings_;

  bool chipSelect_ = false;
  bool clock_ = false;
  Phase phase_ = Phase::STANDBY;
  uint8_t bitCount_ = 0;      // bits taken (or, while reading out, given) in this phase
  uint16_t instruction_ = 0;  // opcode and address bits, first one highest
  uint16_t data_ = 0;         // WRITE data bits, first one highest
  uint8_t address_ = 0;       // word addressed; while reading out, the word being sent
  bool dataOut_ = true;       // the level the chip drives on DO while reading out
  Operation armed_ = Operation::NONE;
  bool writeEnabled_ = false;  // the EWEN/EWDS latch, clear at power-on

  bool busy_ = false;
  uint32_t busyPollsLeft_ = 0;
  int64_t busyUntil_ = 0;  // on a timed chip, the clock's time the cycle ends
  Operation cycle_ = Operation::NONE;
  uint8_t cycleAddress_ = 0;
  uint16_t cycleData_ = 0;
};

}  // namespace txpsim
