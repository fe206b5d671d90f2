// Image assembly: the definition file's fields laid down bit by bit with the
// value file's values, then the serial number and the checksum on top.
#include "nvdef/image_assembly.h"

#include <bit>
#include <cstring>

#include "base/stop_request.h"
#include "common/dos_file.h"
#include "common/messages.h"
#include "common/operation_record.h"
#include "common/run_context.h"
#include "novram/nvram_image.h"
#include "novram/serial_number.h"
#include "nvdef/definition_file.h"
#include "program_state.h"
#include "run_flags.h"

namespace {

constexpr int BITS_PER_BYTE = 8;
constexpr int NVRAM_IMAGE_BITS = NVRAM_IMAGE_SIZE * BITS_PER_BYTE;
constexpr int VALUE_BITS = 32;

bool ImageBit(int bit) { return (NvramImage[bit / BITS_PER_BYTE] >> (bit % BITS_PER_BYTE)) & 1; }

void SetImageBit(int bit) {
  NvramImage[bit / BITS_PER_BYTE] |= static_cast<uint8_t>(1u << (bit % BITS_PER_BYTE));
}

void ChooseValueFile() {
  if ((RunFlags & FLAG_USER_VALUE_FILE) != 0) {
    return;
  }
  strcpy(ValueFileName, (RunFlags & FLAG_GEN2) != 0 ? "nvram46.dat" : "nvramfc.dat");
}

// One value per field line; stops at the end of either file or a refused line.
void PlaceFields(FILE* valueFile) {
  uint16_t offset = 0;
  uint32_t mask = 0;
  uint32_t value = 0;
  while (ReadDefinitionLine(nullptr, &mask)) {
    if (!FieldFitsImage(offset, mask) || !ReadValueLine(valueFile, &value)) {
      return;
    }
    OrIntoImage(offset, value);
    offset = static_cast<uint16_t>(offset + FieldWidth(mask));
  }
}

// False when the operator gave up with an empty answer (status 2), or when a
// stop was asked for while refused answers kept coming (status 1).
bool ObtainSerialNumber() {
  if ((RunFlags & FLAG_KEEP_SERIAL) != 0) {
    return true;
  }
  int result = SERIAL_REFUSED;
  while (SERIAL_ACCEPTED != result && SERIAL_EMPTY != result) {
    if (StopRequested()) {
      status = STATUS_FAILED;
      return false;
    }
    result = PromptSerialNumber();
  }
  status = static_cast<uint16_t>(result);
  if (SERIAL_ACCEPTED != result && !StopWasRequested()) {
    RecordFailure(FAILURE_NO_SERIAL);
  }
  return SERIAL_ACCEPTED == result;
}

void StampSerialNumber() {
  NvramImage[NVRAM_SERIAL_LOW] = static_cast<uint8_t>(SerialNumber);
  NvramImage[NVRAM_SERIAL_LOW + 1] = static_cast<uint8_t>(SerialNumber >> 8);
  NvramImage[NVRAM_SERIAL_HIGH] = static_cast<uint8_t>(SerialNumber >> 16);
  if ((RunFlags & FLAG_SECOND_CHIP) != 0) {
    NvramImage[NVRAM_SECOND_CHIP] = SECOND_CHIP_MARK;
  }
}

// A stop asked for before the NOVRAM write begins ends the operation with the
// NOVRAM untouched: after the keep-serial read, or while the files were read.
// So does an adapter that stopped answering during the keep-serial read: its
// serial number is not known, and nothing would reach it anyway.
bool StoppedBeforeWriting() {
  if (StopRequested() || CurrentRun->adapter.gone) {
    status = STATUS_FAILED;
    return true;
  }
  return false;
}

}  // namespace

bool BuildImageFromFiles() {
  ChooseValueFile();
  UniqueFile valueFile(OpenDosFile(ValueFileName, "r"));
  if (!valueFile) {
    Say("\nError trying to open %s\n", ValueFileName);
    RecordFileFailure(FAILURE_FILE_MISSING, ValueFileName);
    status = STATUS_FAILED;
    return false;
  }
  ValueLineNumber = 0;
  RewindDefinitionFile();
  PlaceFields(valueFile.get());
  return STATUS_OK == status;
}

int FieldWidth(uint32_t mask) { return std::countr_one(mask); }

bool FieldFitsImage(uint16_t offset, uint32_t mask) {
  if (offset + FieldWidth(mask) > NVRAM_IMAGE_BITS) {
    RefuseSourceLine(DefinitionLineNumber);
    return false;
  }
  return true;
}

void OrIntoImage(uint16_t offset, uint32_t value) {
  for (int i = 0; i < VALUE_BITS && offset + i < NVRAM_IMAGE_BITS; ++i) {
    if ((value >> i) & 1) {
      SetImageBit(offset + i);
    }
  }
}

uint32_t ImageWindow(uint16_t offset) {
  uint32_t window = 0;
  for (int i = 0; i < VALUE_BITS && offset + i < NVRAM_IMAGE_BITS; ++i) {
    if (ImageBit(offset + i)) {
      window |= 1u << i;
    }
  }
  return window;
}

void ProgramNvramFromFiles() {
  if (StoppedBeforeWriting()) {
    return;
  }
  Say("\r\nPrograming NOVRAM at Address %04X\n\r", IoBase);
  memset(NvramImage, 0, sizeof NvramImage);
  status = STATUS_OK;
  if (!BuildImageFromFiles() || !ObtainSerialNumber() || StoppedBeforeWriting()) {
    return;
  }
  StampSerialNumber();
  NvramSetChecksum();
  NvramWriteImage();
}
