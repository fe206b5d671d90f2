// The adapter glue: 256 ports of an adapter's I/O window turned into register
// latches, EEPROM pin levels and flash bus cycles. It knows nothing of the
// program; the chips know nothing of ports.
#pragma once

#include <cstdint>

#include "platform/sim/eeprom_93c56.h"
#include "platform/sim/jedec_flash.h"

namespace txpsim {

class RegisterWindow {
 public:
  RegisterWindow(Eeprom93C56 eeprom, JedecFlash flash, uint16_t savedRegister);

  uint16_t Read(uint8_t offset);
  void Write(uint8_t offset, uint16_t value);

 private:
  uint32_t FlashAddress() const;

  Eeprom93C56 eeprom_;
  JedecFlash flash_;
  uint16_t flashAddressLatch_ = 0;
  uint16_t control_ = 0;
  uint16_t saved_;
  uint16_t aux_ = 0;
  uint16_t nvramLines_ = 0;
  uint16_t command_ = 0;
};

}  // namespace txpsim
