#include "common/operation_record.h"

#include <cstdio>
#include <cstring>

OperationRecord CurrentOperation;

namespace {

void AddName(RecordedFiles* files, const char* name) {
  for (int i = 0; i < files->count; ++i) {
    if (0 == strcmp(files->names[i], name)) {
      return;
    }
  }
  if (RECORD_FILES == files->count) {
    return;
  }
  snprintf(files->names[files->count], RECORD_NAME_SIZE, "%s", name);
  ++files->count;
}

void KeepImage(RecordedNvram* nvram, bool valid) {
  nvram->read = true;
  nvram->valid = valid;
  memcpy(nvram->image, NvramImage, sizeof nvram->image);
}

}  // namespace

void RecordStart() {
  memset(&CurrentOperation, 0, sizeof CurrentOperation);
  CurrentOperation.recording = true;
}

void RecordStop() { CurrentOperation.recording = false; }

void RecordFileOpened(const char* name, const char* mode) {
  if (!CurrentOperation.recording) {
    return;
  }
  bool writes = 'w' == mode[0] || 'a' == mode[0];
  AddName(writes ? &CurrentOperation.outputs : &CurrentOperation.inputs, name);
}

void RecordMessage(const char* text, int length) {
  if (!CurrentOperation.recording || length <= 0) {
    return;
  }
  int room = RECORD_MESSAGES_SIZE - 1 - CurrentOperation.messageLength;
  if (length > room) {
    length = room;
    CurrentOperation.messagesCut = true;
  }
  memcpy(CurrentOperation.messages + CurrentOperation.messageLength, text,
         static_cast<size_t>(length));
  CurrentOperation.messageLength += length;
  CurrentOperation.messages[CurrentOperation.messageLength] = '\0';
}

void RecordNvramRead(bool valid) {
  if (!CurrentOperation.recording) {
    return;
  }
  if (CurrentOperation.nvramWritten) {
    KeepImage(&CurrentOperation.nvramAfter, valid);
  } else if (!CurrentOperation.nvramBefore.read) {
    KeepImage(&CurrentOperation.nvramBefore, valid);
  }
}

void RecordNvramWritten() { CurrentOperation.nvramWritten = CurrentOperation.recording; }

void RecordFlashVersion(const uint8_t* version) {
  if (CurrentOperation.recording && !CurrentOperation.flashVersionRead) {
    CurrentOperation.flashVersionRead = true;
    memcpy(CurrentOperation.flashVersion, version, RECORD_VERSION_LENGTH);
  }
}

void RecordImageVersion(const uint8_t* version) {
  if (CurrentOperation.recording) {
    CurrentOperation.imageVersionRead = true;
    memcpy(CurrentOperation.imageVersion, version, RECORD_VERSION_LENGTH);
  }
}

void RecordFlashProgramming() { CurrentOperation.flashProgrammed = CurrentOperation.recording; }

void RecordFlashSectorErased() {
  if (CurrentOperation.recording) {
    ++CurrentOperation.flashSectorsErased;
  }
}

void RecordFlashSectorSkipped() {
  if (CurrentOperation.recording) {
    ++CurrentOperation.flashSectorsSkipped;
  }
}

void RecordFlashByteProgrammed() {
  if (CurrentOperation.recording) {
    ++CurrentOperation.flashBytesProgrammed;
  }
}

void RecordFlashVerified() { CurrentOperation.flashVerified = CurrentOperation.recording; }
