#include "platform/sim/register_window.h"

#include <utility>

namespace txpsim {
namespace {

constexpr uint16_t LINE_CLOCK = 0x0001;     // EEPROM SK
constexpr uint16_t LINE_SELECT = 0x0002;    // EEPROM CS
constexpr uint16_t LINE_DATA_IN = 0x0004;   // EEPROM DI
constexpr uint16_t LINE_DATA_OUT = 0x0008;  // EEPROM DO, read only
constexpr uint16_t DRIVEN_LINES = LINE_CLOCK | LINE_SELECT | LINE_DATA_IN;

}  // namespace

RegisterWindow::RegisterWindow(Eeprom93C56 eeprom, JedecFlash flash, uint16_t savedRegister)
    : eeprom_(std::move(eeprom)), flash_(std::move(flash)), saved_(savedRegister) {}

uint16_t RegisterWindow::NvramLinesRead() {
  return static_cast<uint16_t>((nvramLines_ & DRIVEN_LINES) |
                               (eeprom_.ReadDataOut() ? LINE_DATA_OUT : 0));
}

void RegisterWindow::NvramLinesWrite(uint16_t value) {
  nvramLines_ = value;
  eeprom_.SetLines((value & LINE_SELECT) != 0, (value & LINE_CLOCK) != 0,
                   (value & LINE_DATA_IN) != 0);
}

}  // namespace txpsim
