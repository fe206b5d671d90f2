// The NOVRAM a new simulated adapter leaves the factory with: the image the
// sample layout files (examples/nvramfc.* for generation 1, examples/nvram46.*
// for generation 2) produce, with the adapter's serial number and the checksum.
// It is built here rather than read from examples/, so that a machine made in
// any directory has it; a test keeps the two equal.
#include <string_view>

#include "platform/sim/factory_contents.h"

namespace txpsim {
namespace {

constexpr size_t IMAGE_SIZE = 256;
constexpr size_t CHECKSUM = 0xFF;

class NvramImageBuilder {
 public:
  void Byte(size_t offset, uint8_t value) { bytes_.at(offset) = value; }
  void Word(size_t offset, uint16_t value) {
    Byte(offset, static_cast<uint8_t>(value));
    Byte(offset + 1, static_cast<uint8_t>(value >> 8));
  }
  void Text(size_t offset, std::string_view text) {
    for (char c : text) {
      Byte(offset++, static_cast<uint8_t>(c));
    }
  }
  std::array<uint8_t, IMAGE_SIZE> Sealed() {
    uint8_t sum = 0;
    for (size_t i = 0; i < CHECKSUM; ++i) {
      sum = static_cast<uint8_t>(sum + bytes_[i]);
    }
    bytes_[CHECKSUM] = static_cast<uint8_t>(0 - sum);
    return bytes_;
  }

 private:
  std::array<uint8_t, IMAGE_SIZE> bytes_{};
};

// Byte 0x07, the host port's mode bits.
constexpr uint8_t ADAPTER_BIOS_ENABLE = 0x02;
constexpr uint8_t FULL_DUPLEX = 0x08;
constexpr uint8_t CONNECTION_LOOP_PREFERRED = 2 << 4;
constexpr uint8_t DATA_RATE_NEGOTIATE = 3 << 6;
// Byte 0x14, the port options.
constexpr uint8_t LIP_FULL_LOGIN = 0x08;
constexpr uint8_t TARGET_RESET = 0x10;
// Each target's flags: scan at boot, tagged queuing, LUNs beyond 0.
constexpr uint8_t TARGET_FLAGS = 0x07;
constexpr size_t TARGET_COUNT = 16;

void PutCommonSettings(NvramImageBuilder& image) {
  image.Text(0x00, "TXP ");
  image.Byte(0x07,
             ADAPTER_BIOS_ENABLE | FULL_DUPLEX | CONNECTION_LOOP_PREFERRED | DATA_RATE_NEGOTIATE);
  image.Word(0x08, 2048);  // maximum frame size
  image.Byte(0x0C, 8);     // login retry count
  image.Byte(0x0D, 30);    // port down retry count
  image.Byte(0x0E, 45);    // link down timeout, seconds
  image.Byte(0x14, LIP_FULL_LOGIN | TARGET_RESET);
  image.Byte(0x16, 5);  // boot delay, seconds
  image.Text(0x1E, "NVX");
  image.Byte(0x21, 30);  // I/O timeout, seconds
  for (size_t target = 0; target < TARGET_COUNT; ++target) {
    image.Byte(0x40 + target, TARGET_FLAGS);
  }
}

void PutGeneration1Settings(NvramImageBuilder& image) {
  image.Word(0x04, 1);       // layout version
  image.Word(0x0A, 256);     // execution throttle
  image.Word(0x10, 128);     // LUNs per target
  image.Text(0x1A, "4500");  // model
  image.Word(0x22, 2048);    // maximum outstanding commands
  image.Text(0x50, "Norvex TXP4500 Fibre Channel HBA");
}

void PutGeneration2Settings(NvramImageBuilder& image) {
  image.Word(0x04, 2);
  image.Word(0x0A, 512);
  image.Byte(0x0F, 2);  // interrupt delay timer, 100 us units
  image.Word(0x10, 256);
  image.Text(0x1A, "4600");
  image.Word(0x22, 4096);
  image.Text(0x50, "Norvex NXA4600 Fibre Channel HBA");
  image.Byte(0x70, 4);   // interrupt coalescing count
  image.Byte(0x71, 1);   // MSI enable
  image.Word(0x72, 50);  // interrupt coalescing timer, microseconds
}

void PutSerialNumber(NvramImageBuilder& image, uint32_t serialNumber) {
  image.Byte(0x17, static_cast<uint8_t>(serialNumber >> 16));
  image.Word(0x18, static_cast<uint16_t>(serialNumber));
}

}  // namespace

std::array<uint8_t, 256> FactoryNvramImage(int generation, uint32_t serialNumber) {
  NvramImageBuilder image;
  PutCommonSettings(image);
  if (2 == generation) {
    PutGeneration2Settings(image);
  } else {
    PutGeneration1Settings(image);
  }
  PutSerialNumber(image, serialNumber);
  return image.Sealed();
}

}  // namespace txpsim
