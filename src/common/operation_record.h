// What the operation on the current adapter read, used and printed, kept for
// the run log and the run's summary while recording is on. The utility's
// subsystems note what they see here as they go; nothing here changes what
// they do or print.
#pragma once

#include <nettle/sha2.h>

#include <cstdint>
#include <cstdio>

#include "common/failure_codes.h"
#include "program_state.h"

constexpr int RECORD_FILES = 8;
constexpr int RECORD_NAME_SIZE = 4096;
constexpr int RECORD_VERSION_LENGTH = 4;
constexpr int RECORD_MESSAGES_SIZE = 16384;
constexpr uint32_t RECORD_FLASH_SIZE = 0x20000;  // the whole flash chip

constexpr long RECORD_NO_ADDRESS = -1;
constexpr int RECORD_NO_SECTOR = -1;

struct RecordedNvram {
  bool read;   // a whole image was read
  bool valid;  // its checksum was right and it held data
  uint8_t image[NVRAM_IMAGE_SIZE];
};

// A file as the operation used it: the bytes that passed through its stream,
// in order from its start. A byte read or written a second time is not
// counted again; one beyond a gap stops the count.
struct RecordedFile {
  char name[RECORD_NAME_SIZE];  // absolute
  long long size;
  bool gap;  // bytes past the counted ones were read or written first
  sha256_ctx hash;
};

struct RecordedFiles {
  int count;
  bool cut;  // more files were opened than the record holds
  RecordedFile files[RECORD_FILES];
};

// Bytes at consecutive flash addresses from 0, as the operation handled them.
struct RecordedFlash {
  uint32_t length;
  uint8_t bytes[RECORD_FLASH_SIZE];
};

struct RecordedFailure {
  int code;
  long address;  // RECORD_NO_ADDRESS when none applies
  int sector;    // RECORD_NO_SECTOR when none applies
  char file[RECORD_NAME_SIZE];
};

struct OperationRecord {
  bool recording;
  bool recordingFiles;        // streams of the files opened are hashed as they pass
  unsigned number;            // which operation of the run, to tell a stream left open
  RecordedNvram nvramBefore;  // the first read of the operation, before any write
  RecordedNvram nvramAfter;   // the read-back of a NOVRAM write
  // A read of the NOVRAM made only for the run log (a flash-only operation's
  // serial number); what the operation and its summary row saw is not changed.
  RecordedNvram nvramForLog;
  bool nvramWritten;
  bool nvramVerified;  // the read-back equalled what was written
  bool serialTyped;
  uint32_t typedSerial;
  int64_t operatorWaitNanoseconds;  // spent waiting at a prompt for the operator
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
  bool flashEraseSent;            // an erase command reached the chip: the flash may have changed
  bool flashVerified;             // a verification pass found no difference
  RecordedFlash programmedImage;  // what the programming pass put into the flash
  RecordedFlash readBack;         // what a pass read from the flash
  RecordedFailure failure;        // the first failure noted
  char keptImage[FILE_NAME_SIZE];  // the kept image an update left for the operator, or
                                   // the one of this adapter that refused the operation
  RecordedFiles inputs;
  RecordedFiles outputs;
  char messages[RECORD_MESSAGES_SIZE];  // what the gated messages said, quiet or not
  int messageLength;
  bool messagesCut;  // more was said than the buffer holds
};

// The record of the run in progress (its context's).
OperationRecord& CurrentRecord();

// withFiles: the files the operation opens are hashed as they are read and
// written (only the run log needs that).
void RecordStart(bool withFiles);
void RecordStop();

// mode as given to fopen; name as opened, made absolute here. Returns the
// stream to use in place of file: while files are recorded, one that notes
// the bytes passing through it. A name opened twice is kept once.
FILE* RecordFileOpened(FILE* file, const char* name, const char* mode);
// The descriptor under a stream RecordFileOpened returned, for syncing it.
int RecordedFileDescriptor(FILE* file);
void RecordMessage(const char* text, int length);
// After every whole read of the NOVRAM into NvramImage.
void RecordNvramRead(bool valid);
// After a whole read of the NOVRAM into NvramImage made for the run log alone.
void RecordNvramReadForLog(bool valid);
// Before the read-back of a NOVRAM write: later reads show the NOVRAM after it.
void RecordNvramWritten();
void RecordNvramVerified();
void RecordSerialTyped(uint32_t serialNumber);
void RecordOperatorWait(int64_t nanoseconds);
void RecordFlashVersion(const uint8_t* version);
void RecordImageVersion(const uint8_t* version);
void RecordFlashProgramming();
// Milestones of the flash pass, as one byte each on fd as they are noted, for
// a process that watches this one and must know what became of the flash
// should it die: the first erase sent, the verification passed.
constexpr char MILESTONE_ERASE_SENT = 'E';
constexpr char MILESTONE_FLASH_VERIFIED = 'V';
void RecordMilestonesTo(int fd);
void RecordFlashEraseSent();
void RecordKeptImage(const char* name);
void RecordFlashSectorErased();
void RecordFlashSectorSkipped();
void RecordFlashByteProgrammed();
void RecordFlashVerified();
// The whole image a programming pass is about to program, as it is held in
// memory: what the record names is what the pass had, whatever part of it
// reached the chip.
void RecordProgrammedImage(const uint8_t* image, uint32_t length);
// Each byte a verification or a save pass read from the flash.
void RecordReadBackByte(uint32_t address, uint8_t byte);
// The first failure of the operation is the one kept; file may be null.
void RecordFailure(int code, long address = RECORD_NO_ADDRESS, int sector = RECORD_NO_SECTOR,
                   const char* file = nullptr);
void RecordFileFailure(int code, const char* file);

// What the record says about the adapter after the operation (operation: its
// letter): the NOVRAM image read last (check read and valid), and the BIOS
// version, null when it is not known.
const RecordedNvram* NvramAfterOperation();
const uint8_t* FlashVersionAfterOperation(char operation);
// The BIOS version the flash held before the operation; null when not read.
const uint8_t* FlashVersionBeforeOperation();
