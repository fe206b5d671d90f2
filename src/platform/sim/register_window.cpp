#include "platform/sim/register_window.h"

#include <utility>

namespace txpsim {
namespace {

constexpr uint8_t OFFSET_FLASH_ADDRESS = 0x00;
constexpr uint8_t OFFSET_FLASH_DATA = 0x02;
constexpr uint8_t OFFSET_CONTROL = 0x06;
constexpr uint8_t OFFSET_SAVED = 0x08;
constexpr uint8_t OFFSET_AUX = 0x0C;
constexpr uint8_t OFFSET_NVRAM = 0x0E;
constexpr uint8_t OFFSET_COMMAND = 0xC0;

constexpr uint16_t CONTROL_FLASH_BUS = 2;   // only then do data-port cycles reach the flash
constexpr uint16_t LINE_CLOCK = 0x0001;     // EEPROM SK
constexpr uint16_t LINE_SELECT = 0x0002;    // EEPROM CS, also flash address bit 16
constexpr uint16_t LINE_DATA_IN = 0x0004;   // EEPROM DI
constexpr uint16_t LINE_DATA_OUT = 0x0008;  // EEPROM DO, read only
constexpr uint16_t DRIVEN_LINES = LINE_CLOCK | LINE_SELECT | LINE_DATA_IN;
constexpr uint16_t FLASH_NOT_REACHED = 0xFFFF;

}  // namespace

RegisterWindow::RegisterWindow(Eeprom93C56 eeprom, JedecFlash flash, uint16_t savedRegister)
    : eeprom_(std::move(eeprom)), flash_(std::move(flash)), saved_(savedRegister) {}

uint32_t RegisterWindow::FlashAddress() const {
  uint32_t bank = (nvramLines_ & LINE_SELECT) != 0 ? 1 : 0;
  return (bank << 16) | flashAddressLatch_;
}

uint16_t RegisterWindow::Read(uint8_t offset) {
  switch (offset) {
    case OFFSET_FLASH_ADDRESS:
      return flashAddressLatch_;
    case OFFSET_FLASH_DATA:
      if (CONTROL_FLASH_BUS != control_) {
        return FLASH_NOT_REACHED;
      }
      return flash_.BusRead(FlashAddress());
    case OFFSET_CONTROL:
      return control_;
    case OFFSET_SAVED:
      return saved_;
    case OFFSET_AUX:
      return aux_;
    case OFFSET_NVRAM:
      return static_cast<uint16_t>((nvramLines_ & DRIVEN_LINES) |
                                   (eeprom_.ReadDataOut() ? LINE_DATA_OUT : 0));
    case OFFSET_COMMAND:
      return command_;
    default:
      return 0;
  }
}

void RegisterWindow::Write(uint8_t offset, uint16_t value) {
  switch (offset) {
    case OFFSET_FLASH_ADDRESS:
      flashAddressLatch_ = value;
      break;
    case OFFSET_FLASH_DATA:
      if (CONTROL_FLASH_BUS == control_) {
        flash_.BusWrite(FlashAddress(), static_cast<uint8_t>(value & 0xFF));
      }
      break;
    case OFFSET_CONTROL:
      control_ = value;
      break;
    case OFFSET_SAVED:
      saved_ = value;
      break;
    case OFFSET_AUX:
      aux_ = value;
      break;
    case OFFSET_NVRAM:
      nvramLines_ = value;
      eeprom_.SetLines((value & LINE_SELECT) != 0, (value & LINE_CLOCK) != 0,
                       (value & LINE_DATA_IN) != 0);
      break;
    case OFFSET_COMMAND:
      command_ = value;
      break;
    default:
      break;
  }
}

}  // namespace txpsim
