// The NOVRAM image: 128 words kept little-endian in NvramImage, checked by an
// 8-bit byte sum that must be 0 and by refusing an image of all zero words.
#include "novram/nvram_image.h"

#include <cstring>

#include "adapter/platform.h"
#include "base/stop_request.h"
#include "common/messages.h"
#include "common/operation_record.h"
#include "common/progress.h"
#include "common/run_context.h"
#include "novram/nvram_protocol.h"
#include "program_state.h"

namespace {

uint16_t ImageWord(int address) {
  return static_cast<uint16_t>(NvramImage[2 * address] | (NvramImage[2 * address + 1] << 8));
}

void StoreImageWord(int address, uint16_t word) {
  NvramImage[2 * address] = static_cast<uint8_t>(word & 0xFF);
  NvramImage[2 * address + 1] = static_cast<uint8_t>(word >> 8);
}

uint8_t ByteSum(int count) {
  uint8_t sum = 0;
  for (int offset = 0; offset < count; ++offset) {
    sum = static_cast<uint8_t>(sum + NvramImage[offset]);
  }
  return sum;
}

// Every word is written, changed or not; a wait that ran out is remembered so
// that the write fails even when the read-back happens to look right.
bool WriteAllWords() {
  bool allReady = true;
  ProgressScope progress("writing NOVRAM word", "", NVRAM_WORD_COUNT);
  for (int address = 0; address < NVRAM_WORD_COUNT && !CurrentRun->adapter.gone; ++address) {
    if (!NvramWriteWord(static_cast<uint8_t>(address), ImageWord(address))) {
      allReady = false;
    }
    ProgressAt(static_cast<uint32_t>(address + 1));
  }
  return allReady;
}

}  // namespace

void NvramSetChecksum() {
  NvramImage[NVRAM_CHECKSUM] = static_cast<uint8_t>(0 - ByteSum(NVRAM_CHECKSUM));
}

// A stop asked for between two READ commands, or an adapter that no longer
// answers, ends the read as a failure, with no verdict on the words read so far.
void NvramReadImage() {
  uint16_t anyBits = 0;
  for (int address = 0; address < NVRAM_WORD_COUNT; ++address) {
    if (StopRequested() || CurrentRun->adapter.gone) {
      status = STATUS_FAILED;
      return;
    }
    uint16_t word = NvramReadWord(static_cast<uint8_t>(address));
    StoreImageWord(address, word);
    anyBits |= word;
  }
  bool checksumRight = 0 == ByteSum(NVRAM_IMAGE_SIZE);
  RecordNvramRead(checksumRight && 0 != anyBits);
  if (!checksumRight) {
    Say("\nNOVRAM Checksum Error\n");
    status = STATUS_FAILED;
  } else if (0 == anyBits) {
    Say("\nNOVRAM Contains Invalid Data\n");
    status = STATUS_FAILED;
  }
}

void NvramReadForRecord() {
  uint8_t kept[NVRAM_IMAGE_SIZE];
  memcpy(kept, NvramImage, sizeof kept);
  uint16_t anyBits = 0;
  for (int address = 0; address < NVRAM_WORD_COUNT && !StopRequested() && !CurrentRun->adapter.gone;
       ++address) {
    uint16_t word = NvramReadWord(static_cast<uint8_t>(address));
    StoreImageWord(address, word);
    anyBits |= word;
    if (NVRAM_WORD_COUNT - 1 == address) {
      RecordNvramReadForLog(0 == ByteSum(NVRAM_IMAGE_SIZE) && 0 != anyBits);
    }
  }
  memcpy(NvramImage, kept, sizeof kept);
}

// A NOVRAM that ignores writes can still hold an older valid image, so the
// read-back is compared with what was written, not only checked.
// A stop waits until all words and their read-back are done: a half-written
// NOVRAM fails its checksum and the adapter loses its configuration.
void NvramWriteImage() {
  uint8_t written[NVRAM_IMAGE_SIZE];
  memcpy(written, NvramImage, sizeof written);
  // On a real PC a driver may have taken the adapter since the operation began.
  if (!PlatformCheckAdapter(IoBase)) {
    status = STATUS_FAILED;
  } else {
    BeginUncutPass("NOVRAM write");
    bool allReady = WriteAllWords();
    if (!allReady) {
      RecordFailure(FAILURE_NVRAM_NEVER_READY);
    }
    RecordNvramWritten();
    NvramReadImage();
    EndUncutPass();
    if (!allReady || memcmp(written, NvramImage, sizeof written) != 0) {
      RecordFailure(FAILURE_NVRAM_VERIFY_FAILED);
      status = STATUS_FAILED;
    } else if (STATUS_OK == status) {
      RecordNvramVerified();
    }
  }
  if (STATUS_OK == status) {
    Say("\r\nNOVRAM at Address %04X Loaded Successfully\n\r", IoBase);
  } else {
    Say("\r\nError Loading NOVRAM at Address %04X!!\r\n", IoBase);
  }
}
