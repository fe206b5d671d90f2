// The BIOS images txpsim mkrom writes and the default machine's flash chips
// start with. They look like an adapter's option ROM: the 0x55 0xAA header with
// its size byte and entry jump, a PCI data structure, the ID string, code-like
// bytes, zero padding and a checksum byte per 64 KB half (so the whole ROM sums
// to 0 as well). Inside lie the two things the utility looks for: the version
// marker and, at an odd offset, the NOVRAM defaults block.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/pci_ids.h"
#include "platform/sim/factory_contents.h"

namespace txpsim {
namespace {

constexpr size_t ROM_SIZE = 0x20000;
constexpr size_t HALF_SIZE = 0x10000;

constexpr size_t SIGNATURE_OFFSET = 0x0000;    // 0x55 0xAA
constexpr size_t SIZE_BYTE_OFFSET = 0x0002;    // length of the runtime image in 512-byte units
constexpr size_t ENTRY_OFFSET = 0x0003;        // the system BIOS calls here to initialise
constexpr size_t PCI_POINTER_OFFSET = 0x0018;  // 16-bit offset of the PCI data structure
constexpr size_t PCI_DATA_OFFSET = 0x0040;
constexpr size_t ID_STRING_OFFSET = 0x0080;
constexpr size_t MARKER_OFFSET = 0x0100;
constexpr size_t CODE_OFFSET = 0x0400;
constexpr size_t CODE_END = 0x7800;
constexpr size_t DEFAULTS_OFFSET = 0xA001;     // the update only finds the block at an odd offset
constexpr size_t SETUP_CODE_OFFSET = 0x10000;  // the configuration utility in the upper half
constexpr size_t SETUP_CODE_END = 0x16000;

constexpr uint8_t RUNTIME_BLOCKS = 0x80;  // 64 KB
constexpr uint16_t PCI_DATA_LENGTH = 0x18;
constexpr uint8_t CLASS_MASS_STORAGE = 0x01;
constexpr uint8_t CODE_TYPE_X86 = 0x00;
constexpr uint8_t LAST_IMAGE = 0x80;

constexpr char VERSION_MARKER[] = "$$NXVER";
constexpr char MARKER_FILLER[] = " - ";  // the three bytes between marker and version
constexpr size_t VERSION_LENGTH = 4;

constexpr size_t NVRAM_BLOCK_SIZE = 256;
constexpr size_t ADAPTER_FIELDS[] = {0x13, 0x17, 0x18, 0x19, 0xFF};  // mark, serial, checksum

// Bytes common in real-mode code. '$' (0x24) and 'T' (0x54) are left out so that
// no version marker and no "TXP " signature can arise by chance.
constexpr uint8_t CODE_BYTES[] = {
    0x55, 0x8B, 0xEC, 0x50, 0x53, 0x51, 0x52, 0x1E, 0x06, 0xB8, 0xBA, 0xEE, 0xEC, 0xE8, 0xC3, 0x5D,
    0x58, 0x5B, 0x59, 0x5A, 0x1F, 0x07, 0x89, 0x46, 0x04, 0x83, 0xC4, 0x02, 0x74, 0x75, 0xEB, 0x3C,
    0x00, 0x01, 0xCD, 0x10, 0x13, 0xFA, 0xFB, 0x8E, 0xD8, 0x33, 0xC0, 0xF6, 0x26, 0xA0, 0x0E, 0x80};

class RomBuilder {
 public:
  RomBuilder() : rom_(ROM_SIZE, 0) {}

  void Byte(size_t offset, uint8_t value) { rom_[offset] = value; }
  void Word(size_t offset, uint16_t value) {
    rom_[offset] = static_cast<uint8_t>(value);
    rom_[offset + 1] = static_cast<uint8_t>(value >> 8);
  }
  void Text(size_t offset, const std::string& text) {
    std::copy(text.begin(), text.end(), rom_.begin() + static_cast<long>(offset));
  }
  void Bytes(size_t offset, const uint8_t* bytes, size_t count) {
    std::copy_n(bytes, count, rom_.begin() + static_cast<long>(offset));
  }
  // Deterministic, so that every image of a generation and version is the same.
  void CodeLike(size_t begin, size_t end, uint32_t seed) {
    uint32_t state = seed;
    for (size_t offset = begin; offset < end; ++offset) {
      state = state * 1103515245u + 12345u;
      rom_[offset] = CODE_BYTES[(state >> 16) % sizeof CODE_BYTES];
    }
  }
  // The last byte of the half makes the half sum to 0.
  void SealHalf(size_t begin) {
    uint8_t sum = 0;
    for (size_t offset = begin; offset < begin + HALF_SIZE - 1; ++offset) {
      sum = static_cast<uint8_t>(sum + rom_[offset]);
    }
    rom_[begin + HALF_SIZE - 1] = static_cast<uint8_t>(0x100 - sum);
  }
  std::vector<uint8_t> Take() { return std::move(rom_); }

 private:
  std::vector<uint8_t> rom_;
};

void PutHeader(RomBuilder* rom, int generation) {
  rom->Byte(SIGNATURE_OFFSET, 0x55);
  rom->Byte(SIGNATURE_OFFSET + 1, 0xAA);
  rom->Byte(SIZE_BYTE_OFFSET, RUNTIME_BLOCKS);
  rom->Byte(ENTRY_OFFSET, 0xE9);  // jmp near to the code
  rom->Word(ENTRY_OFFSET + 1, static_cast<uint16_t>(CODE_OFFSET - (ENTRY_OFFSET + 3)));
  rom->Word(PCI_POINTER_OFFSET, PCI_DATA_OFFSET);
  rom->Text(PCI_DATA_OFFSET, "PCIR");
  rom->Word(PCI_DATA_OFFSET + 0x04, NORVEX_VENDOR_ID);
  rom->Word(PCI_DATA_OFFSET + 0x06, 2 == generation ? NXA4600_DEVICE_ID : TXP4500_DEVICE_ID);
  rom->Word(PCI_DATA_OFFSET + 0x0A, PCI_DATA_LENGTH);
  rom->Byte(PCI_DATA_OFFSET + 0x0F, CLASS_MASS_STORAGE);
  rom->Word(PCI_DATA_OFFSET + 0x10, RUNTIME_BLOCKS);
  rom->Byte(PCI_DATA_OFFSET + 0x14, CODE_TYPE_X86);
  rom->Byte(PCI_DATA_OFFSET + 0x15, LAST_IMAGE);
  rom->Text(ID_STRING_OFFSET, std::string(2 == generation ? "Norvex NXA4600" : "Norvex TXP4500") +
                                  " Host Adapter BIOS\r\nCopyright (C) Norvex\r\n");
}

void PutVersionMarker(RomBuilder* rom, const std::string& version) {
  std::string characters = version.substr(0, VERSION_LENGTH);
  characters.resize(VERSION_LENGTH, ' ');
  rom->Text(MARKER_OFFSET, std::string(VERSION_MARKER) + MARKER_FILLER + characters);
}

void PutNvramDefaults(RomBuilder* rom, int generation) {
  std::array<uint8_t, NVRAM_BLOCK_SIZE> block = FactoryNvramImage(generation, 0);
  for (size_t field : ADAPTER_FIELDS) {
    block[field] = 0;
  }
  rom->Bytes(DEFAULTS_OFFSET, block.data(), block.size());
}

}  // namespace

std::vector<uint8_t> BuildBiosImage(int generation, const std::string& version) {
  RomBuilder rom;
  PutHeader(&rom, generation);
  PutVersionMarker(&rom, version);
  rom.CodeLike(CODE_OFFSET, CODE_END, static_cast<uint32_t>(generation));
  PutNvramDefaults(&rom, generation);
  rom.CodeLike(SETUP_CODE_OFFSET, SETUP_CODE_END, static_cast<uint32_t>(generation) + 0x100);
  rom.SealHalf(0);
  rom.SealHalf(HALF_SIZE);
  return rom.Take();
}

}  // namespace txpsim
