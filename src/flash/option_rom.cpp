#include "flash/option_rom.h"

namespace {

constexpr uint8_t ROM_SIGNATURE[] = {0x55, 0xAA};
constexpr uint32_t PCI_DATA_POINTER = 0x18;  // 16-bit little-endian offset of "PCIR"
constexpr uint8_t PCI_DATA_SIGNATURE[] = {'P', 'C', 'I', 'R'};
constexpr uint32_t PCI_DATA_VENDOR = 4;  // offsets inside the PCI data structure
constexpr uint32_t PCI_DATA_DEVICE = 6;
constexpr uint32_t PCI_DATA_IDS_END = 8;

uint16_t WordAt(const uint8_t* image, uint32_t offset) {
  return static_cast<uint16_t>(image[offset] | (image[offset + 1] << 8));
}

bool BytesAt(const uint8_t* image, uint32_t offset, const uint8_t* expected, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (expected[i] != image[offset + i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool ReadOptionRomIds(const uint8_t* image, uint32_t length, OptionRomIds* ids) {
  if (PCI_DATA_POINTER + 2 > length || !BytesAt(image, 0, ROM_SIGNATURE, sizeof ROM_SIGNATURE)) {
    return false;
  }
  uint32_t pciData = WordAt(image, PCI_DATA_POINTER);
  if (pciData + PCI_DATA_IDS_END > length ||
      !BytesAt(image, pciData, PCI_DATA_SIGNATURE, sizeof PCI_DATA_SIGNATURE)) {
    return false;
  }
  ids->vendorId = WordAt(image, pciData + PCI_DATA_VENDOR);
  ids->deviceId = WordAt(image, pciData + PCI_DATA_DEVICE);
  return true;
}
