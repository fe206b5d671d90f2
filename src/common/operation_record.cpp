/*
 * Gathers what one operation does, from its files, messages and chip images to its first failure,
 * in the record that CurrentRun holds. RecordStart clears that record and callers then report each
 * step as it happens; RecordStop ends the recording without clearing anything. Files are hashed in
 * passing: RecordFileOpened lays an fopencookie stream over the opened one, and its callbacks hand
 * the bytes read or written to NoteBytes. The stream slots, the operation counter and the
 * milestone descriptor are static and outlive a record, so a stream is matched to its operation by
 * number.
 */
#include "common/operation_record.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/operations.h"
#include "common/run_context.h"

OperationRecord& CurrentRecord() { return CurrentRun->operation; }

namespace {

// Counts the operations recorded in the process, runs in one process
// included, so that a stream left open by an earlier one is told apart.
unsigned OperationsRecorded = 0;

// A stream RecordFileOpened handed out: the file as opened, unbuffered, under
// a stream whose reads and writes pass here first.
struct RecordedStream {
  FILE* outer;
  // Null marks the slot as free, which is what FreeStream looks for.
  FILE* inner;
  unsigned operation;  // CurrentRecord().number when it was opened
  // A row inside the record, which RecordStart wipes; it is this stream's row only while operation
  // matches the record's number.
  RecordedFile* file;
  long long position;
};

RecordedStream Streams[2 * RECORD_FILES];

void CopyName(const char* from, char (&to)[RECORD_NAME_SIZE]) {
  size_t length = strnlen(from, sizeof to - 1);
  memcpy(to, from, length);
  to[length] = '\0';
}

// A name cut at RECORD_NAME_SIZE - 1 characters is kept cut.
void MakeAbsolute(const char* name, char (&absolute)[RECORD_NAME_SIZE]) {
  char cwd[RECORD_NAME_SIZE];
  if ('/' == name[0] || nullptr == getcwd(cwd, sizeof cwd)) {
    CopyName(name, absolute);
    return;
  }
  size_t used = strlen(cwd);
  // The root directory already ends in a slash; any other needs one, so "/st" and "a.bin" give
  // "/st/a.bin".
  if (used + 1 < sizeof cwd && '/' != cwd[used - 1]) {
    cwd[used++] = '/';
    cwd[used] = '\0';
  }
  // Only one leading "./" is dropped. "../" and links stay as written, so two such spellings of
  // one file get two rows.
  const char* rest = (0 == strncmp(name, "./", 2)) ? name + 2 : name;
  size_t length = strnlen(rest, sizeof cwd - 1 - used);
  memcpy(cwd + used, rest, length);
  cwd[used + length] = '\0';
  CopyName(cwd, absolute);
}

// A name already listed gets its existing row back, hash and size included, so reading a file a
// second time adds nothing. When the list is full, cut is set and null returned.
RecordedFile* AddFile(RecordedFiles* files, const char* name) {
  char absolute[RECORD_NAME_SIZE];
  MakeAbsolute(name, absolute);
  for (int i = 0; i < files->count; ++i) {
    if (0 == strcmp(files->files[i].name, absolute)) {
      return &files->files[i];
    }
  }
  if (RECORD_FILES == files->count) {
    files->cut = true;
    return nullptr;
  }
  RecordedFile* file = &files->files[files->count++];
  memcpy(file->name, absolute, sizeof file->name);
  sha256_init(&file->hash);
  return file;
}

// Counts what lies past the bytes counted so far; a stream that moved beyond
// them first leaves the count where it is.
void NoteBytes(RecordedStream* stream, const char* bytes, long long length) {
  RecordedFile* file = stream->file;
  long long start = stream->position;
  stream->position += length;
  // The position has moved on by now even if nothing is counted. The number is compared first,
  // since the row of an older operation may have been wiped or given to another file.
  if (CurrentRecord().number != stream->operation || file->gap || length <= 0) {
    return;
  }
  // The hash takes bytes strictly in order, so a hole cannot be filled later; gap stays set and
  // ends the counting for this file.
  if (start > file->size) {
    file->gap = true;
    return;
  }
  // Only the tail not hashed before is new. With size 100, a read of 64 bytes from 60 ends at 124:
  // fresh is 24, and hashing starts 40 bytes into the buffer.
  long long fresh = stream->position - file->size;
  if (fresh > 0) {
    sha256_update(&file->hash, static_cast<size_t>(fresh),
                  reinterpret_cast<const uint8_t*>(bytes + (length - fresh)));
    file->size += fresh;
  }
}

ssize_t StreamRead(void* cookie, char* buffer, size_t size) {
  auto* stream = static_cast<RecordedStream*>(cookie);
  size_t got = fread(buffer, 1, size, stream->inner);
  // Bytes that arrived before an error are still delivered and counted; the error is reported only
  // when none came.
  if (0 == got && ferror(stream->inner)) {
    return -1;
  }
  NoteBytes(stream, buffer, static_cast<long long>(got));
  return static_cast<ssize_t>(got);
}

ssize_t StreamWrite(void* cookie, const char* buffer, size_t size) {
  auto* stream = static_cast<RecordedStream*>(cookie);
  size_t put = fwrite(buffer, 1, size, stream->inner);
  NoteBytes(stream, buffer, static_cast<long long>(put));
  if (0 == put && 0 != size) {
    return -1;
  }
  return static_cast<ssize_t>(put);
}

int StreamSeek(void* cookie, off64_t* offset, int whence) {
  auto* stream = static_cast<RecordedStream*>(cookie);
  if (0 != fseeko(stream->inner, *offset, whence)) {
    return -1;
  }
  *offset = ftello(stream->inner);
  // The position must follow each seek, or NoteBytes would take bytes read again for new ones, or
  // miss a gap.
  stream->position = *offset;
  return 0;
}

int StreamClose(void* cookie) {
  auto* stream = static_cast<RecordedStream*>(cookie);
  // The slot is freed whatever fclose returns, and that result goes on to whoever closes the outer
  // stream.
  int closed = fclose(stream->inner);
  *stream = RecordedStream{};
  return closed;
}

RecordedStream* FreeStream() {
  for (RecordedStream& stream : Streams) {
    if (nullptr == stream.inner) {
      return &stream;
    }
  }
  return nullptr;
}

FILE* WrapStream(FILE* file, RecordedFile* recorded, const char* mode) {
  RecordedStream* stream = FreeStream();
  // With no slot free, or if fopencookie fails below, the caller gets the plain stream: the file
  // still works, but its bytes are not counted.
  if (nullptr == stream) {
    return file;
  }
  *stream = RecordedStream{nullptr, file, CurrentRecord().number, recorded, 0};
  FILE* outer = fopencookie(
      stream, mode, cookie_io_functions_t{StreamRead, StreamWrite, StreamSeek, StreamClose});
  if (nullptr == outer) {
    *stream = RecordedStream{};
    return file;
  }
  // The outer stream buffers; the inner one passes every byte on at once, so
  // that flushing the outer one puts them in the file.
  setvbuf(file, nullptr, _IONBF, 0);
  stream->outer = outer;
  return outer;
}

void KeepImage(RecordedNvram* nvram, bool valid) {
  nvram->read = true;
  nvram->valid = valid;
  memcpy(nvram->image, NvramImage, sizeof nvram->image);
}

// A pass starts at address 0; the last one is the one that tells what the
// chip holds (the update reads the chip before it programs and verifies it).
void KeepFlashByte(RecordedFlash* flash, uint32_t address, uint8_t byte) {
  if (0 == address) {
    flash->length = 0;
  }
  // Only the next address in sequence is kept. After 0, 1 and 3 the length stays 2, and later
  // bytes are dropped until 2 arrives or a pass starts again at 0.
  if (CurrentRecord().recording && address == flash->length && address < RECORD_FLASH_SIZE) {
    flash->bytes[address] = byte;
    ++flash->length;
  }
}

// -1 while nobody watches. It lies outside the record, so RecordStart does not reset it.
int MilestoneFd = -1;

// Written before the step it announces, so that a watcher that outlives this
// process knows of every step begun.
void NoteMilestone(char milestone) {
  if (MilestoneFd >= 0) {
    ssize_t written;
    do {
      written = write(MilestoneFd, &milestone, 1);
    } while (written < 0 && EINTR == errno);
  }
}

}  // namespace

void RecordStart(bool withFiles) {
  memset(&CurrentRecord(), 0, sizeof CurrentRecord());
  CurrentRecord().number = ++OperationsRecorded;
  CurrentRecord().recording = true;
  CurrentRecord().recordingFiles = withFiles;
  // The memset left 0 here, which is a real address and a real sector, so "none" needs values of
  // its own.
  CurrentRecord().failure.address = RECORD_NO_ADDRESS;
  CurrentRecord().failure.sector = RECORD_NO_SECTOR;
}

// The number stays as it is, so streams still open go on being hashed into their rows.
void RecordStop() { CurrentRecord().recording = false; }

// The caller must go on with the stream returned, not the one passed in. Without recordingFiles
// the name is listed but nothing is hashed.
FILE* RecordFileOpened(FILE* file, const char* name, const char* mode) {
  if (!CurrentRecord().recording) {
    return file;
  }
  bool writes = 'w' == mode[0] || 'a' == mode[0];
  RecordedFile* recorded =
      AddFile(writes ? &CurrentRecord().outputs : &CurrentRecord().inputs, name);
  if (nullptr == recorded || !CurrentRecord().recordingFiles) {
    return file;
  }
  return WrapStream(file, recorded, mode);
}

// A stream made by fopencookie has no descriptor of its own, so the one beneath it is asked.
int RecordedFileDescriptor(FILE* file) {
  for (const RecordedStream& stream : Streams) {
    if (nullptr != stream.inner && stream.outer == file) {
      return fileno(stream.inner);
    }
  }
  return fileno(file);
}

void RecordMessage(const char* text, int length) {
  if (!CurrentRecord().recording || length <= 0) {
    return;
  }
  // One byte is held back for the terminator. Once the buffer is full, room is 0 and further text
  // only sets messagesCut.
  int room = RECORD_MESSAGES_SIZE - 1 - CurrentRecord().messageLength;
  if (length > room) {
    length = room;
    CurrentRecord().messagesCut = true;
  }
  memcpy(CurrentRecord().messages + CurrentRecord().messageLength, text,
         static_cast<size_t>(length));
  CurrentRecord().messageLength += length;
  CurrentRecord().messages[CurrentRecord().messageLength] = '\0';
}

void RecordNvramRead(bool valid) {
  if (!CurrentRecord().recording) {
    return;
  }
  // Before a write the first reading is kept, as the state found; after it each reading replaces
  // the last, so the latest stands.
  if (CurrentRecord().nvramWritten) {
    KeepImage(&CurrentRecord().nvramAfter, valid);
  } else if (!CurrentRecord().nvramBefore.read) {
    KeepImage(&CurrentRecord().nvramBefore, valid);
  }
}

void RecordNvramReadForLog(bool valid) {
  if (CurrentRecord().recording) {
    KeepImage(&CurrentRecord().nvramForLog, valid);
  }
}

// Must come before the chip is read back, since RecordNvramRead files a reading as before or after
// by this flag.
void RecordNvramWritten() { CurrentRecord().nvramWritten = CurrentRecord().recording; }

void RecordNvramVerified() { CurrentRecord().nvramVerified = CurrentRecord().recording; }

void RecordOperatorWait(int64_t nanoseconds) {
  if (CurrentRecord().recording) {
    CurrentRecord().operatorWaitNanoseconds += nanoseconds;
  }
}

void RecordSerialTyped(uint32_t serialNumber) {
  if (CurrentRecord().recording) {
    CurrentRecord().serialTyped = true;
    CurrentRecord().typedSerial = serialNumber;
  }
}

void RecordFlashVersion(const uint8_t* version) {
  // The first version read is kept, so a read after programming cannot replace the one the
  // operation found.
  if (CurrentRecord().recording && !CurrentRecord().flashVersionRead) {
    CurrentRecord().flashVersionRead = true;
    memcpy(CurrentRecord().flashVersion, version, RECORD_VERSION_LENGTH);
  }
}

void RecordImageVersion(const uint8_t* version) {
  if (CurrentRecord().recording) {
    CurrentRecord().imageVersionRead = true;
    memcpy(CurrentRecord().imageVersion, version, RECORD_VERSION_LENGTH);
  }
}

void RecordFlashProgramming() { CurrentRecord().flashProgrammed = CurrentRecord().recording; }

void RecordKeptImage(const char* name) {
  if (CurrentRecord().recording) {
    snprintf(CurrentRecord().keptImage, sizeof CurrentRecord().keptImage, "%s", name);
  }
}

void RecordMilestonesTo(int fd) { MilestoneFd = fd; }

void RecordFlashEraseSent() {
  CurrentRecord().flashEraseSent = CurrentRecord().recording;
  NoteMilestone(MILESTONE_ERASE_SENT);
}

void RecordFlashSectorErased() {
  if (CurrentRecord().recording) {
    ++CurrentRecord().flashSectorsErased;
  }
}

void RecordFlashSectorSkipped() {
  if (CurrentRecord().recording) {
    ++CurrentRecord().flashSectorsSkipped;
  }
}

void RecordFlashByteProgrammed() {
  if (CurrentRecord().recording) {
    ++CurrentRecord().flashBytesProgrammed;
  }
}

void RecordFlashVerified() {
  CurrentRecord().flashVerified = CurrentRecord().recording;
  NoteMilestone(MILESTONE_FLASH_VERIFIED);
}

void RecordProgrammedImage(const uint8_t* image, uint32_t length) {
  if (!CurrentRecord().recording) {
    return;
  }
  RecordedFlash& programmed = CurrentRecord().programmedImage;
  programmed.length = length < RECORD_FLASH_SIZE ? length : RECORD_FLASH_SIZE;
  memcpy(programmed.bytes, image, programmed.length);
}

void RecordReadBackByte(uint32_t address, uint8_t byte) {
  KeepFlashByte(&CurrentRecord().readBack, address, byte);
}

void RecordFailure(int code, long address, int sector, const char* file) {
  RecordedFailure& failure = CurrentRecord().failure;
  // The first failure stands; later ones, often its consequences, are ignored.
  if (!CurrentRecord().recording || FAILURE_NONE != failure.code) {
    return;
  }
  failure.code = code;
  failure.address = address;
  failure.sector = sector;
  if (nullptr != file) {
    MakeAbsolute(file, failure.file);
  }
}

void RecordFileFailure(int code, const char* file) {
  RecordFailure(code, RECORD_NO_ADDRESS, RECORD_NO_SECTOR, file);
}

// Never null, but after a write with no reading since, the image returned has read still false.
const RecordedNvram* NvramAfterOperation() {
  return CurrentRecord().nvramWritten ? &CurrentRecord().nvramAfter : &CurrentRecord().nvramBefore;
}

const uint8_t* FlashVersionBeforeOperation() {
  return CurrentRecord().flashVersionRead ? CurrentRecord().flashVersion : nullptr;
}

// After a programming pass the flash holds the image's version only once it
// verified; an operation that programs nothing leaves the version it found.
const uint8_t* FlashVersionAfterOperation(char operation) {
  const OperationRecord& record = CurrentRecord();
  if (!OperationOf(operation).programsFlash) {
    return FlashVersionBeforeOperation();
  }
  if (record.flashProgrammed && record.flashVerified && record.imageVersionRead) {
    return record.imageVersion;
  }
  // Null means the version is not known, which includes an operation that stopped before it
  // programmed anything.
  return nullptr;
}
