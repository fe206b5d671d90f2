// The flash chip as its bus sees it. Every command starts with the two unlock
// cycles (0xAA to 0x5555, 0x55 to 0x2AAA, decoded on A14-A0 so that they work
// in either bank); a command byte to 0x5555 follows. Program and erase run as
// embedded operations whose length is counted in status reads, the only thing
// a host can see of the passing time, or on a timed machine is the chip's own
// time. A cycle that fits no sequence, and the
// reset command, return the chip to read mode through Reset().
#include "platform/sim/jedec_flash.h"

#include <algorithm>
#include <utility>

#include "base/monotonic_clock.h"
#include "platform/sim/sim_clock.h"

namespace txpsim {
namespace {

constexpr uint32_t ADDRESS_MASK = FLASH_SIZE - 1;  // A16-A0
constexpr uint32_t UNLOCK_DECODE_MASK = 0x7FFF;    // unlock and command cycles decode A14-A0
constexpr uint32_t UNLOCK_ADDRESS_1 = 0x5555;
constexpr uint32_t UNLOCK_ADDRESS_2 = 0x2AAA;
constexpr uint8_t UNLOCK_DATA_1 = 0xAA;
constexpr uint8_t UNLOCK_DATA_2 = 0x55;

constexpr uint8_t COMMAND_AUTOSELECT = 0x90;
constexpr uint8_t COMMAND_PROGRAM = 0xA0;
constexpr uint8_t COMMAND_ERASE_SETUP = 0x80;
constexpr uint8_t COMMAND_RESET = 0xF0;
constexpr uint8_t CONFIRM_SECTOR_ERASE = 0x30;
constexpr uint8_t CONFIRM_CHIP_ERASE = 0x10;

constexpr uint32_t AUTOSELECT_DECODE_MASK = 0x03;  // A1-A0 choose the code
constexpr uint32_t AUTOSELECT_MANUFACTURER = 0x00;
constexpr uint32_t AUTOSELECT_DEVICE = 0x01;
constexpr uint8_t MANUFACTURER_CODE = 0x01;
// A1 high reads the sector-protect flag: no sector is protected.
constexpr uint8_t NOT_PROTECTED = 0x00;

constexpr uint8_t STATUS_DATA_POLL = 0x80;   // DQ7: the complement of the target's bit 7 while busy
constexpr uint8_t STATUS_TOGGLE = 0x40;      // DQ6: toggles on every read while busy
constexpr uint8_t STATUS_TIME_LIMIT = 0x20;  // DQ5: the embedded algorithm has failed
constexpr uint8_t STATUS_ERASE_TIMER = 0x08;  // DQ3: an erase has begun

constexpr uint8_t ERASED_BYTE = 0xFF;

constexpr uint8_t BOOT_SECTOR_DEVICE_CODE = 0x6D;
constexpr uint32_t BOOT_SECTOR_END = 0x2000;       // one 8 KB sector at 0x00000
constexpr uint32_t PARAMETER_SECTOR_END = 0x4000;  // two 4 KB sectors at 0x02000 and 0x03000
constexpr uint32_t BOOT_SECTOR_SIZE = 0x2000;
constexpr uint32_t PARAMETER_SECTOR_SIZE = 0x1000;
constexpr uint32_t MAIN_SECTOR_SIZE = 0x4000;
constexpr int64_t BOOT_SECTOR_CHIP_SECTORS = 10;  // 8 KB, 4 KB, 4 KB, seven of 16 KB
constexpr int64_t UNIFORM_CHIP_SECTORS = 8;

constexpr uint8_t FAULT_PROGRAM_FAIL = 0x01;
constexpr uint8_t FAULT_DQ5_GLITCH = 0x02;

bool IsCycle(uint32_t address, uint8_t value, uint32_t expectedAddress, uint8_t expectedValue) {
  return (address & UNLOCK_DECODE_MASK) == expectedAddress && value == expectedValue;
}

}  // namespace

JedecFlash::JedecFlash(std::span<uint8_t, FLASH_SIZE> cells, FlashSettings settings)
    : cells_(cells), settings_(std::move(settings)) {
  // Faults are looked up once per command, so they are spread into a table here
  // rather than searched for on every program.
  if (settings_.programFail.empty() && settings_.dq5Glitch.empty()) {
    return;
  }
  faultAt_.assign(FLASH_SIZE, 0);
  for (uint32_t address : settings_.programFail) {
    faultAt_[address & ADDRESS_MASK] |= FAULT_PROGRAM_FAIL;
  }
  for (uint32_t address : settings_.dq5Glitch) {
    faultAt_[address & ADDRESS_MASK] |= FAULT_DQ5_GLITCH;
  }
}

void JedecFlash::BusWrite(uint32_t address, uint8_t value) {
  address &= ADDRESS_MASK;
  if (Mode::BUSY == mode_ && !TimeHasEnded()) {
    // An embedded operation takes no command; one that has failed is left by a reset.
    if (failed_ && COMMAND_RESET == value) {
      Reset();
    }
    return;
  }
  switch (phase_) {
    case Phase::IDLE:
      Step(IsCycle(address, value, UNLOCK_ADDRESS_1, UNLOCK_DATA_1), Phase::FIRST_UNLOCK);
      break;
    case Phase::FIRST_UNLOCK:
      Step(IsCycle(address, value, UNLOCK_ADDRESS_2, UNLOCK_DATA_2), Phase::SECOND_UNLOCK);
      break;
    case Phase::SECOND_UNLOCK:
      TakeCommand(address, value);
      break;
    case Phase::PROGRAM_ADDRESS:
      StartProgram(address, value);
      break;
    case Phase::ERASE_SETUP:
      Step(IsCycle(address, value, UNLOCK_ADDRESS_1, UNLOCK_DATA_1), Phase::ERASE_FIRST_UNLOCK);
      break;
    case Phase::ERASE_FIRST_UNLOCK:
      Step(IsCycle(address, value, UNLOCK_ADDRESS_2, UNLOCK_DATA_2), Phase::ERASE_SECOND_UNLOCK);
      break;
    case Phase::ERASE_SECOND_UNLOCK:
      TakeEraseConfirm(address, value);
      break;
  }
}

uint8_t JedecFlash::ModeRead(uint32_t address) {
  switch (mode_) {
    case Mode::AUTOSELECT:
      return AutoselectRead(address);
    case Mode::BUSY:
      if (TimeHasEnded()) {
        break;
      }
      return StatusRead();
    case Mode::ARRAY:
      break;
  }
  return cells_[address & ADDRESS_MASK];
}

void JedecFlash::Reset() {
  phase_ = Phase::IDLE;
  mode_ = Mode::ARRAY;
  failed_ = false;
  endless_ = false;
  glitchPending_ = false;
}

// Autoselect stays in force until a cycle arrives: either it starts the next
// sequence or, fitting none, it resets the chip.
void JedecFlash::Step(bool cycleMatches, Phase next) {
  if (!cycleMatches) {
    Reset();
    return;
  }
  phase_ = next;
  mode_ = Mode::ARRAY;
}

void JedecFlash::TakeCommand(uint32_t address, uint8_t command) {
  if ((address & UNLOCK_DECODE_MASK) != UNLOCK_ADDRESS_1) {
    Reset();
    return;
  }
  switch (command) {
    case COMMAND_AUTOSELECT:
      phase_ = Phase::IDLE;
      mode_ = Mode::AUTOSELECT;
      break;
    case COMMAND_PROGRAM:
      phase_ = Phase::PROGRAM_ADDRESS;
      break;
    case COMMAND_ERASE_SETUP:
      phase_ = Phase::ERASE_SETUP;
      break;
    default:
      Reset();
      break;
  }
}

void JedecFlash::TakeEraseConfirm(uint32_t address, uint8_t command) {
  if (CONFIRM_SECTOR_ERASE == command) {
    Sector sector = SectorHolding(address);
    StartErase(sector.start, sector.size, SectorFails(sector));
  } else if (IsCycle(address, command, UNLOCK_ADDRESS_1, CONFIRM_CHIP_ERASE)) {
    StartErase(0, FLASH_SIZE, SectorFails({0, FLASH_SIZE}));
  } else {
    Reset();
  }
}

void JedecFlash::StartProgram(uint32_t address, uint8_t data) {
  operationStart_ = address;
  operationSize_ = 1;
  erasing_ = false;
  target_ = data;
  if (HasFault(address, FAULT_DQ5_GLITCH)) {
    StartOperation(1, false);
    glitchPending_ = true;
    return;
  }
  StartOperation(settings_.programBusyReads, HasFault(address, FAULT_PROGRAM_FAIL));
}

void JedecFlash::StartErase(uint32_t start, uint32_t size, bool failing) {
  operationStart_ = start;
  operationSize_ = size;
  erasing_ = true;
  target_ = ERASED_BYTE;
  StartOperation(settings_.eraseBusyReads, failing);
}

void JedecFlash::StartOperation(uint32_t busyReads, bool failing) {
  phase_ = Phase::IDLE;
  mode_ = Mode::BUSY;
  failed_ = failing;
  endless_ = failing || settings_.neverReady;
  busyReadsLeft_ = busyReads;
  if (settings_.timed) {
    StartTimer();
    return;
  }
  if (!endless_ && 0 == busyReadsLeft_) {
    Complete();
  }
}

void JedecFlash::StartTimer() {
  int64_t length = erasing_ ? settings_.eraseNanoseconds * SectorsIn(operationSize_)
                            : settings_.programNanoseconds;
  busyUntil_ = Now() + length;
}

int64_t JedecFlash::Now() const {
  return settings_.clock != nullptr ? settings_.clock->Now() : MonotonicNanoseconds();
}

// On a timed chip an operation whose time has passed ends when the bus next
// reaches the chip, and the chip answers that cycle as it would in read mode.
bool JedecFlash::TimedOperationEnded() {
  if (endless_ || Now() < busyUntil_) {
    return false;
  }
  Complete();
  return true;
}

int64_t JedecFlash::SectorsIn(uint32_t size) const {
  if (size < FLASH_SIZE) {
    return 1;
  }
  return BOOT_SECTOR_DEVICE_CODE == settings_.deviceCode ? BOOT_SECTOR_CHIP_SECTORS
                                                         : UNIFORM_CHIP_SECTORS;
}

void JedecFlash::Complete() {
  mode_ = Mode::ARRAY;
  if (settings_.writeProtect) {
    return;
  }
  if (erasing_) {
    std::fill_n(cells_.begin() + operationStart_, operationSize_, ERASED_BYTE);
    return;
  }
  // Programming can only take bits from 1 to 0; only an erase brings them back.
  cells_[operationStart_] &= target_;
}

uint8_t JedecFlash::StatusRead() {
  uint8_t value = static_cast<uint8_t>(~target_ & STATUS_DATA_POLL);
  if (toggle_) {
    value |= STATUS_TOGGLE;
  }
  toggle_ = !toggle_;
  if (failed_ || glitchPending_) {
    value |= STATUS_TIME_LIMIT;
  }
  glitchPending_ = false;
  if (erasing_) {
    value |= STATUS_ERASE_TIMER;
  }
  if (!settings_.timed && !endless_ && 0 == --busyReadsLeft_) {
    Complete();
  }
  return value;
}

uint8_t JedecFlash::AutoselectRead(uint32_t address) const {
  switch (address & AUTOSELECT_DECODE_MASK) {
    case AUTOSELECT_MANUFACTURER:
      return MANUFACTURER_CODE;
    case AUTOSELECT_DEVICE:
      return settings_.deviceCode;
    default:
      return NOT_PROTECTED;
  }
}

JedecFlash::Sector JedecFlash::SectorHolding(uint32_t address) const {
  if (BOOT_SECTOR_DEVICE_CODE == settings_.deviceCode) {
    if (BOOT_SECTOR_END > address) {
      return {0, BOOT_SECTOR_SIZE};
    }
    if (PARAMETER_SECTOR_END > address) {
      return {address & ~(PARAMETER_SECTOR_SIZE - 1), PARAMETER_SECTOR_SIZE};
    }
  }
  return {address & ~(MAIN_SECTOR_SIZE - 1), MAIN_SECTOR_SIZE};
}

bool JedecFlash::SectorFails(Sector sector) const {
  return std::any_of(settings_.eraseFail.begin(), settings_.eraseFail.end(), [&](uint32_t address) {
    uint32_t cell = address & ADDRESS_MASK;
    return cell >= sector.start && cell - sector.start < sector.size;
  });
}

bool JedecFlash::HasFault(uint32_t address, uint8_t fault) const {
  return !faultAt_.empty() && (faultAt_[address] & fault) != 0;
}

}  // namespace txpsim
