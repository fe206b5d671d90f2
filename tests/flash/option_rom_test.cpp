// The option-ROM header of a BIOS image: what it names, and images that hold
// none, including a header whose PCI data pointer leads outside the image.
#include "flash/option_rom.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// 0x55 0xAA, the pointer at 0x18 and "PCIR" with vendor 1F3A, device 4600 at pciData.
std::vector<uint8_t> Image(uint32_t length, uint32_t pciData) {
  std::vector<uint8_t> image(length, 0xFF);
  image[0] = 0x55;
  image[1] = 0xAA;
  image[0x18] = static_cast<uint8_t>(pciData);
  image[0x19] = static_cast<uint8_t>(pciData >> 8);
  const uint8_t structure[] = {'P', 'C', 'I', 'R', 0x3A, 0x1F, 0x00, 0x46};
  for (uint32_t i = 0; i < sizeof structure && pciData + i < length; ++i) {
    image[pciData + i] = structure[i];
  }
  return image;
}

TEST(OptionRom, HeaderNamesItsVendorAndDeviceOrThereIsNone) {
  OptionRomIds ids{};
  std::vector<uint8_t> image = Image(0x20000, 0x40);
  ASSERT_TRUE(ReadOptionRomIds(image.data(), image.size(), &ids));
  EXPECT_EQ(0x1F3A, ids.vendorId);
  EXPECT_EQ(0x4600, ids.deviceId);

  struct Case {
    std::string name;
    std::vector<uint8_t> image;
  };
  std::vector<Case> cases = {
      {"no 0x55 0xAA", Image(0x20000, 0x40)},
      {"no PCIR", Image(0x20000, 0x40)},
      {"PCIR past the end", Image(0x20000, 0xFFFC)},
      {"image shorter than the pointer", std::vector<uint8_t>{0x55, 0xAA, 0x00}},
  };
  cases[0].image[1] = 0x00;
  cases[1].image[0x41] = 'X';
  cases[2].image.resize(0x10000);
  for (const Case& c : cases) {
    EXPECT_FALSE(ReadOptionRomIds(c.image.data(), c.image.size(), &ids)) << c.name;
  }
}

}  // namespace
