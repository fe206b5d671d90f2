// What the operation on the current adapter read, used and printed, kept for
// the run log while recording is on. The utility's subsystems note what they
// see here as they go; nothing here changes what they do or print.
#pragma once

#include <cstdint>

#include "program_state.h"

constexpr int RECORD_FILES = 8;
constexpr int RECORD_NAME_SIZE = 256;
constexpr int RECORD_VERSION_LENGTH = 4;
constexpr int RECORD_MESSAGES_SIZE = 16384;

struct RecordedNvram {
  bool read;   // a whole image was read
  bool valid;  // its checksum was right and it held data
  uint8_t image[NVRAM_IMAGE_SIZE];
};

struct RecordedFiles {
  int count;
  char names[RECORD_FILES][RECORD_NAME_SIZE];
};

struct OperationRecord {
  bool recording;
  RecordedNvram nvramBefore;  // the first read of the operation, before any write
  RecordedNvram nvramAfter;   // the read-back of a NOVRAM write
  bool nvramWritten;
  bool flashVersionRead;  // the flash carried a version marker when it was scanned
  uint8_t flashVersion[RECORD_VERSION_LENGTH];
  bool imageVersionRead;  // the image to program carried one
  uint8_t imageVersion[RECORD_VERSION_LENGTH];
  bool flashProgrammed;  // a programming pass began
  // What that pass did: sectors erased, sectors that held the image already
  // and were left alone, bytes given a program command.
  uint32_t flashSectorsErased;
  uint32_t flashSectorsSkipped;
  uint32_t flashBytesProgrammed;
  bool flashVerified;  // a verification pass found no difference
  RecordedFiles inputs;
  RecordedFiles outputs;
  char messages[RECORD_MESSAGES_SIZE];  // what the gated messages said, quiet or not
  int messageLength;
  bool messagesCut;  // more was said than the buffer holds
};

extern OperationRecord CurrentOperation;

void RecordStart();
void RecordStop();

// mode as given to fopen; a name opened twice is kept once.
void RecordFileOpened(const char* name, const char* mode);
void RecordMessage(const char* text, int length);
// After every whole read of the NOVRAM into NvramImage.
void RecordNvramRead(bool valid);
// Before the read-back of a NOVRAM write: later reads show the NOVRAM after it.
void RecordNvramWritten();
void RecordFlashVersion(const uint8_t* version);
void RecordImageVersion(const uint8_t* version);
void RecordFlashProgramming();
void RecordFlashSectorErased();
void RecordFlashSectorSkipped();
void RecordFlashByteProgrammed();
void RecordFlashVerified();
