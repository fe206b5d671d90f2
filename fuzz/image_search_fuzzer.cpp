// The searches of a BIOS image: the version marker in an image file, the NOVRAM
// defaults block in the update's copy of the flash, and the size check of a
// ROM image file. Input: three bytes giving, from the low byte up, where the
// rest is put into an image of 131072 bytes of 0xFF (modulo its size); the same
// three bytes, as a length up to 0x40000, give the size of the ROM image file.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "flash/flash_chip.h"
#include "flash/flash_files.h"
#include "flash/version_marker.h"
#include "fuzz_support.h"
#include "program_state.h"

namespace {

constexpr size_t PLACEMENT_BYTES = 3;
constexpr uint32_t ROM_FILE_LENGTH_LIMIT = 0x40000;

std::vector<uint8_t> PlaceInImage(const uint8_t* data, size_t size, uint32_t offset) {
  std::vector<uint8_t> image(FLASH_LENGTH, 0xFF);
  for (size_t i = 0; i < size && offset + i < FLASH_LENGTH; ++i) {
    image[offset + i] = data[i];
  }
  return image;
}

bool IsBlockAt(const std::vector<uint8_t>& image, uint32_t block) {
  if (1 != block % 2 || block + NVRAM_IMAGE_SIZE > FLASH_LENGTH) {
    return false;
  }
  uint16_t version = static_cast<uint16_t>(image[block + 4] | (image[block + 5] << 8));
  return 0 == memcmp(&image[block], "TXP ", 4) && (1 == version || 2 == version);
}

void CheckDefaultsBlockSearch(std::vector<uint8_t>& image) {
  std::string_view text(reinterpret_cast<const char*>(image.data()), image.size());
  ImageFile = txpfuzz::OpenMemoryStream(text);
  fseek(ImageFile, DEFAULTS_SEARCH_START, SEEK_SET);
  uint32_t block = FindDefaultsBlock();
  if (NO_BLOCK != block && !IsBlockAt(image, block)) {
    txpfuzz::Finding("defaults block taken at " + std::to_string(block));
  }
  ShowImageVersion(FLASH_LENGTH);
  if (0 != ftell(ImageFile)) {
    txpfuzz::Finding("the version scan left the image file away from its start");
  }
  fclose(ImageFile);
  ImageFile = nullptr;
}

// The file is the placed bytes and then a hole up to the length.
void CheckRomImageSize(const uint8_t* data, size_t size, uint32_t length) {
  txpfuzz::WriteWholeFile("nx45rom.bin", txpfuzz::AsText(data, size < length ? size : length));
  if (0 != truncate("nx45rom.bin", length)) {
    txpfuzz::Finding("cannot size the ROM image file");
  }
  bool opened = OpenRomImage();
  if (opened != (length >= FLASH_LENGTH)) {
    txpfuzz::Finding("an image file of " + std::to_string(length) + " bytes was " +
                     (opened ? "taken" : "refused"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetProgramState();
  if (size < PLACEMENT_BYTES) {
    return 0;
  }
  uint32_t placement = data[0] | (data[1] << 8) | (data[2] << 16);
  data += PLACEMENT_BYTES;
  size -= PLACEMENT_BYTES;
  std::vector<uint8_t> image = PlaceInImage(data, size, placement % FLASH_LENGTH);
  CheckDefaultsBlockSearch(image);
  CheckRomImageSize(data, size, placement % (ROM_FILE_LENGTH_LIMIT + 1));
  ResetProgramState();
  return 0;
}
