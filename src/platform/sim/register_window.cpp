/*
 * Serves the NVRAM port: a write latches the value and drives the chip's three input pins, and a
 * read returns those latched lines with the chip's current output bit added.
 */
#include "platform/sim/register_window.h"

#include <utility>

namespace txpsim {

RegisterWindow::RegisterWindow(Eeprom93C56 eeprom, JedecFlash flash, uint16_t savedRegister)
    : eeprom_(std::move(eeprom)), flash_(std::move(flash)), saved_(savedRegister) {}

uint16_t RegisterWindow::NvramLinesRead() {
  return static_cast<uint16_t>((nvramLines_ & DRIVEN_LINES) |
                               (eeprom_.ReadDataOut() ? LINE_DO : 0));
}

void RegisterWindow::NvramLinesWrite(uint16_t value) {
  nvramLines_ = value;
  eeprom_.SetLines((value & LINE_CS) != 0, (value & LINE_SK) != 0,
                   (value & LINE_DI) != 0);
}

}  // namespace txpsim
