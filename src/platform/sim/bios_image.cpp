// Placeholder until the BIOS image builder lands: an erased flash.
#include "platform/sim/factory_contents.h"

namespace txpsim {

std::vector<uint8_t> BuildBiosImage(int, const std::string&) {
  return std::vector<uint8_t>(0x20000, 0xFF);
}

}  // namespace txpsim
