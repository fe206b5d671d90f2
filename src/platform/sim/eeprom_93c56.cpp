// The 93C56 as its pins see it. While CS is high every rising SK edge takes DI:
// a start bit, 2 opcode bits, 8 address bits (A7 ignored in 16-bit organisation)
// and, for WRITE and WRAL, 16 data bits. Erase and write run as a self-timed
// cycle that starts when CS falls; its length is counted in status reads, the
// only thing a host can see of the passing time, or on a timed machine is the
// chip's own time.
#include "platform/sim/eeprom_93c56.h"

#include "base/monotonic_clock.h"
#include "platform/sim/sim_clock.h"

namespace txpsim {
namespace {

constexpr uint8_t INSTRUCTION_BITS = 10;  // 2 opcode bits and 8 address bits after the start bit
constexpr uint8_t ADDRESS_BITS = 8;
constexpr uint8_t WORD_BITS = 16;
constexpr uint8_t WORD_COUNT = 128;
constexpr uint8_t WORD_ADDRESS_MASK = 0x7F;  // A7 is not decoded: 128 words
constexpr uint16_t ERASED_WORD = 0xFFFF;

constexpr uint16_t OPCODE_MISCELLANEOUS = 0b00;  // EWEN, EWDS, ERAL, WRAL by A7-A6
constexpr uint16_t OPCODE_WRITE = 0b01;
constexpr uint16_t OPCODE_READ = 0b10;
constexpr uint16_t OPCODE_ERASE = 0b11;

constexpr uint8_t MISCELLANEOUS_SHIFT = 6;  // A7-A6 choose among the opcode-00 instructions
constexpr uint16_t MISCELLANEOUS_EWDS = 0b00;
constexpr uint16_t MISCELLANEOUS_WRAL = 0b01;
constexpr uint16_t MISCELLANEOUS_ERAL = 0b10;
constexpr uint16_t MISCELLANEOUS_EWEN = 0b11;

constexpr bool DO_FLOATING = true;  // an undriven DO is pulled high
constexpr bool DO_BUSY = false;
constexpr bool DO_DUMMY_ZERO = false;

}  // namespace

Eeprom93C56::Eeprom93C56(std::span<uint8_t, 256> cells, EepromSettings settings)
    : cells_(cells), settings_(settings) {}

void Eeprom93C56::SetLines(bool chipSelect, bool clock, bool dataIn) {
  bool risingClock = clock && !clock_;
  clock_ = clock;
  if (!chipSelect) {
    if (chipSelect_) {
      Deselect();
    }
    chipSelect_ = false;
    return;
  }
  // CS must be set up 50 ns before SK rises, so an edge in the same write as
  // CS rising is not taken.
  if (!chipSelect_) {
    chipSelect_ = true;
    phase_ = Phase::STANDBY;
    return;
  }
  // While a self-timed cycle runs the chip takes no instruction.
  if (risingClock && !Busy()) {
    RisingEdge(dataIn);
  }
}

bool Eeprom93C56::ReadDataOut() {
  bool level = DriveLevel();
  switch (settings_.fault) {
    case EepromFault::STUCK_HIGH:
      return true;
    case EepromFault::STUCK_LOW:
      return false;
    default:
      return level;
  }
}

bool Eeprom93C56::DriveLevel() {
  if (!chipSelect_) {
    return DO_FLOATING;
  }
  if (settings_.timed) {
    if (Busy()) {
      return DO_BUSY;
    }
  } else if (busy_) {
    if (EepromFault::NEVER_READY != settings_.fault && --busyPollsLeft_ == 0) {
      EndCycle();
    }
    return DO_BUSY;
  }
  if (Phase::READ_OUT == phase_) {
    return dataOut_;
  }
  // Ready after a cycle, or not driving at all: the line reads 1 either way.
  return DO_FLOATING;
}

void Eeprom93C56::Deselect() {
  if (Phase::COMPLETE == phase_ && Operation::NONE != armed_ && writeEnabled_) {
    StartCycle();
  }
  phase_ = Phase::STANDBY;
  armed_ = Operation::NONE;
}

void Eeprom93C56::RisingEdge(bool dataIn) {
  switch (phase_) {
    case Phase::STANDBY:
      if (dataIn) {
        phase_ = Phase::INSTRUCTION;
        bitCount_ = 0;
        instruction_ = 0;
      }
      return;
    case Phase::INSTRUCTION:
      instruction_ = static_cast<uint16_t>((instruction_ << 1) | (dataIn ? 1 : 0));
      if (++bitCount_ == INSTRUCTION_BITS) {
        DecodeInstruction();
      }
      return;
    case Phase::DATA:
      data_ = static_cast<uint16_t>((data_ << 1) | (dataIn ? 1 : 0));
      if (++bitCount_ == WORD_BITS) {
        phase_ = Phase::COMPLETE;
      }
      return;
    case Phase::READ_OUT:
      ShiftOutNextBit();
      return;
    case Phase::COMPLETE:
      return;
  }
}

void Eeprom93C56::DecodeInstruction() {
  uint16_t opcode = instruction_ >> ADDRESS_BITS;
  address_ = static_cast<uint8_t>(instruction_ & WORD_ADDRESS_MASK);
  bitCount_ = 0;
  phase_ = Phase::COMPLETE;
  switch (opcode) {
    case OPCODE_READ:
      phase_ = Phase::READ_OUT;
      dataOut_ = DO_DUMMY_ZERO;
      break;
    case OPCODE_WRITE:
      phase_ = Phase::DATA;
      data_ = 0;
      armed_ = Operation::WRITE;
      break;
    case OPCODE_ERASE:
      armed_ = Operation::ERASE;
      break;
    case OPCODE_MISCELLANEOUS:
      DecodeMiscellaneous();
      break;
  }
}

void Eeprom93C56::DecodeMiscellaneous() {
  switch ((instruction_ >> MISCELLANEOUS_SHIFT) & 0b11) {
    case MISCELLANEOUS_EWEN:
      writeEnabled_ = true;
      break;
    case MISCELLANEOUS_EWDS:
      writeEnabled_ = false;
      break;
    case MISCELLANEOUS_ERAL:
      armed_ = Operation::ERASE_ALL;
      break;
    case MISCELLANEOUS_WRAL:
      phase_ = Phase::DATA;
      data_ = 0;
      armed_ = Operation::WRITE_ALL;
      break;
  }
}

// Sequential read: after D0 of one word the next edge gives D15 of the next.
void Eeprom93C56::ShiftOutNextBit() {
  dataOut_ = ((Word(address_) >> (WORD_BITS - 1 - bitCount_)) & 1) != 0;
  if (++bitCount_ == WORD_BITS) {
    bitCount_ = 0;
    address_ = static_cast<uint8_t>((address_ + 1) & WORD_ADDRESS_MASK);
  }
}

void Eeprom93C56::StartCycle() {
  if (EepromFault::IGNORE_WRITES == settings_.fault) {
    return;
  }
  cycle_ = armed_;
  cycleAddress_ = address_;
  cycleData_ = data_;
  if (!settings_.timed && 0 == settings_.busyPolls && EepromFault::NEVER_READY != settings_.fault) {
    EndCycle();
    return;
  }
  busy_ = true;
  busyPollsLeft_ = settings_.busyPolls;
  if (settings_.timed) {
    busyUntil_ = Now() + settings_.cycleNanoseconds;
  }
}

bool Eeprom93C56::Busy() {
  if (busy_ && settings_.timed && EepromFault::NEVER_READY != settings_.fault &&
      Now() >= busyUntil_) {
    EndCycle();
  }
  return busy_;
}

int64_t Eeprom93C56::Now() const {
  return settings_.clock != nullptr ? settings_.clock->Now() : MonotonicNanoseconds();
}

// The cells change when the cycle completes, so a cycle that never ends changes nothing.
void Eeprom93C56::EndCycle() {
  busy_ = false;
  switch (cycle_) {
    case Operation::ERASE:
      SetWord(cycleAddress_, ERASED_WORD);
      break;
    case Operation::WRITE:
      SetWord(cycleAddress_, cycleData_);
      break;
    case Operation::ERASE_ALL:
    case Operation::WRITE_ALL:
      for (uint8_t address = 0; address < WORD_COUNT; ++address) {
        SetWord(address, Operation::ERASE_ALL == cycle_ ? ERASED_WORD : cycleData_);
      }
      break;
    case Operation::NONE:
      break;
  }
  cycle_ = Operation::NONE;
}

uint16_t Eeprom93C56::Word(uint8_t address) const {
  return static_cast<uint16_t>(cells_[2 * address] | (cells_[2 * address + 1] << 8));
}

void Eeprom93C56::SetWord(uint8_t address, uint16_t value) {
  cells_[2 * address] = static_cast<uint8_t>(value & 0xFF);
  cells_[2 * address + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace txpsim
