// A NOVRAM image written out as a save file and read back through /N gives the
// image again, wherever the save file's form can carry the values: every field
// line with its equals sign after the number, and no string holding a double
// quote, a line end or a Ctrl-Z before its first zero byte.
// Input: the 256 bytes of the image, then one byte per field: bit 7 a string
// field (bits 0-2: its length - 1), else a numeric one (bits 0-4: its width - 1);
// bit 6 puts a comment line before it, bit 5 a blank one.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "nvdef/definition_file.h"
#include "nvdef/image_assembly.h"
#include "nvdef/save_file.h"
#include "program_state.h"
#include "run_flags.h"

namespace {

constexpr int IMAGE_BITS = NVRAM_IMAGE_SIZE * 8;
constexpr uint8_t STRING_FIELD = 0x80;
constexpr uint8_t COMMENT_BEFORE = 0x40;
constexpr uint8_t BLANK_BEFORE = 0x20;

struct Layout {
  std::string definitions;
  uint8_t expected[NVRAM_IMAGE_SIZE] = {};
  bool carried = true;  // the save file's form can carry every value
};

uint32_t MaskOfWidth(int width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1; }

// The value the save file shows for a string field: its bytes up to the first
// zero byte.
uint32_t StringPart(uint32_t value, int bytes, bool* carried) {
  uint32_t part = 0;
  for (int i = 0; i < bytes; ++i) {
    auto byte = static_cast<uint8_t>(value >> (8 * i));
    if (0 == byte) {
      break;
    }
    if ('"' == byte || '\n' == byte || 0x1A == byte) {
      *carried = false;
    }
    part |= static_cast<uint32_t>(byte) << (8 * i);
  }
  return part;
}

Layout MakeLayout(const uint8_t* image, const uint8_t* fields, size_t count) {
  Layout layout;
  int offset = 0;
  for (size_t i = 0; i < count; ++i) {
    uint8_t shape = fields[i];
    if (shape & COMMENT_BEFORE) {
      layout.definitions += "; comment " + std::to_string(i) + "\r\n";
    }
    if (shape & BLANK_BEFORE) {
      layout.definitions += "  \r\n";
    }
    int length = (shape & 0x07) + 1;
    int width = (shape & STRING_FIELD) ? 8 * (length > 4 ? 4 : length) : (shape & 0x1F) + 1;
    if (offset + width > IMAGE_BITS) {
      break;
    }
    uint32_t mask = MaskOfWidth(width);
    memcpy(NvramImage, image, NVRAM_IMAGE_SIZE);
    uint32_t value = ImageWindow(static_cast<uint16_t>(offset)) & mask;
    if (shape & STRING_FIELD) {
      layout.definitions +=
          "Name" + std::to_string(i) + " \"" + std::to_string(length) + "\" =\r\n";
      value = StringPart(value, width / 8, &layout.carried);
    } else {
      layout.definitions +=
          "Field " + std::to_string(i) + " - " + std::to_string(mask) + " = x\r\n";
    }
    memcpy(NvramImage, layout.expected, NVRAM_IMAGE_SIZE);
    OrIntoImage(static_cast<uint16_t>(offset), value);
    memcpy(layout.expected, NvramImage, NVRAM_IMAGE_SIZE);
    offset += width;
  }
  return layout;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetProgramState();
  uint8_t image[NVRAM_IMAGE_SIZE] = {};
  memcpy(image, data, size < NVRAM_IMAGE_SIZE ? size : NVRAM_IMAGE_SIZE);
  size_t fieldCount = size > NVRAM_IMAGE_SIZE ? size - NVRAM_IMAGE_SIZE : 0;
  Layout layout = MakeLayout(image, data + NVRAM_IMAGE_SIZE, fieldCount);

  DefinitionFile = txpfuzz::OpenMemoryStream(layout.definitions);
  memcpy(NvramImage, image, NVRAM_IMAGE_SIZE);
  SaveNvramToFile();
  if (STATUS_OK != status) {
    txpfuzz::Finding("a save file of a layout that fits the image was refused");
  }

  RunFlags |= FLAG_USER_VALUE_FILE;
  strcpy(ValueFileName, "nx4xnvrm.sav");
  memset(NvramImage, 0, sizeof NvramImage);
  bool built = BuildImageFromFiles();
  if (layout.carried) {
    if (!built) {
      txpfuzz::Finding("the save file was refused as a value file");
    }
    if (0 != memcmp(layout.expected, NvramImage, NVRAM_IMAGE_SIZE)) {
      txpfuzz::Finding("the save file read back gives another image");
    }
  }
  ResetProgramState();
  return 0;
}
