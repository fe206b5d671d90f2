// Placeholder until the sample layout lands: an erased NOVRAM.
#include "platform/sim/factory_contents.h"

namespace txpsim {

std::array<uint8_t, 256> FactoryNvramImage(int, uint32_t) {
  std::array<uint8_t, 256> image;
  image.fill(0xFF);
  return image;
}

}  // namespace txpsim
