// The adapter glue: 256 ports of an adapter's I/O window turned into register
// latches, EEPROM pin levels and flash bus cycles. It knows nothing of the
// program; the chips know nothing of ports. Read and Write are inline: every
// simulated port access of an adapter passes them.
#pragma once

#include <cstdint>

#include "platform/sim/eeprom_93c56.h"
#include "platform/sim/jedec_flash.h"

namespace txpsim {

class RegisterWindow {
 public:
  RegisterWindow(Eeprom93C56 eeprom, JedecFlash flash, uint16_t savedRegister);

  // The flash data port first: a flash pass is mostly its cycles, and a
  // predicted test costs less there than the switch's indirect jump.
  uint16_t Read(uint8_t offset) {
    if (OFFSET_FLASH_DATA == offset) {
      if (CONTROL_FLASH_BUS != control_) {
        return FLASH_NOT_REACHED;
      }
      return flash_.BusRead(FlashAddress());
    }
    switch (offset) {
      case OFFSET_FLASH_ADDRESS:
        return flashAddressLatch_;
      case OFFSET_CONTROL:
        return control_;
      case OFFSET_SAVED:
        return saved_;
      case OFFSET_AUX:
        return aux_;
      case OFFSET_NVRAM:
        return NvramLinesRead();
      case OFFSET_COMMAND:
        return command_;
      default:
        return 0;
    }
  }

  // Every flash cycle writes the control, address and data ports, so they
  // are tested before the switch.
  void Write(uint8_t offset, uint16_t value) {
    if (OFFSET_FLASH_ADDRESS == offset) {
      flashAddressLatch_ = value;
      return;
    }
    if (OFFSET_FLASH_DATA == offset) {
      if (CONTROL_FLASH_BUS == control_) {
        flash_.BusWrite(FlashAddress(), static_cast<uint8_t>(value & 0xFF));
      }
      return;
    }
    if (OFFSET_CONTROL == offset) {
      control_ = value;
      return;
    }
    switch (offset) {
      case OFFSET_SAVED:
        saved_ = value;
        break;
      case OFFSET_AUX:
        aux_ = value;
        break;
      case OFFSET_NVRAM:
        NvramLinesWrite(value);
        break;
      case OFFSET_COMMAND:
        command_ = value;
        break;
      default:
        break;
    }
  }

 private:
  static constexpr uint8_t OFFSET_FLASH_ADDRESS = 0x00;
  static constexpr uint8_t OFFSET_FLASH_DATA = 0x02;
  static constexpr uint8_t OFFSET_CONTROL = 0x06;
  static constexpr uint8_t OFFSET_SAVED = 0x08;
  static constexpr uint8_t OFFSET_AUX = 0x0C;
  static constexpr uint8_t OFFSET_NVRAM = 0x0E;
  static constexpr uint8_t OFFSET_COMMAND = 0xC0;

  static constexpr uint16_t CONTROL_FLASH_BUS = 2;  // only then do data-port cycles reach the flash
  // REG_NVRAM's lines, named after the 93C56 pins they reach.
  static constexpr uint16_t LINE_SK = 0x0001;  // serial clock
  static constexpr uint16_t LINE_CS = 0x0002;  // chip select, also flash address bit 16
  static constexpr uint16_t LINE_DI = 0x0004;  // data into the chip
  static constexpr uint16_t LINE_DO = 0x0008;  // data out of the chip, read only
  static constexpr uint16_t DRIVEN_LINES = LINE_SK | LINE_CS | LINE_DI;
  static constexpr uint16_t FLASH_NOT_REACHED = 0xFFFF;

  uint32_t FlashAddress() const {
    uint32_t bank = (nvramLines_ & LINE_CS) != 0 ? 1 : 0;
    return (bank << 16) | flashAddressLatch_;
  }
  uint16_t NvramLinesRead();
  void NvramLinesWrite(uint16_t value);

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
