#include "common/operation_record.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/operations.h"

OperationRecord CurrentOperation;

namespace {

// A stream RecordFileOpened handed out: the file as opened, unbuffered, under
// a stream whose reads and writes pass here first.
struct RecordedStream {
  FILE* outer;
  FILE* inner;
  unsigned operation;  // CurrentOperation.number when it was opened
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
  if (used + 1 < sizeof cwd && '/' != cwd[used - 1]) {
    cwd[used++] = '/';
    cwd[used] = '\0';
  }
  const char* rest = (0 == strncmp(name, "./", 2)) ? name + 2 : name;
  size_t length = strnlen(rest, sizeof cwd - 1 - used);
  memcpy(cwd + used, rest, length);
  cwd[used + length] = '\0';
  CopyName(cwd, absolute);
}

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
  if (CurrentOperation.number != stream->operation || file->gap || length <= 0) {
    return;
  }
  if (start > file->size) {
    file->gap = true;
    return;
  }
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
  stream->position = *offset;
  return 0;
}

int StreamClose(void* cookie) {
  auto* stream = static_cast<RecordedStream*>(cookie);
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
  if (nullptr == stream) {
    return file;
  }
  *stream = RecordedStream{nullptr, file, CurrentOperation.number, recorded, 0};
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
  if (CurrentOperation.recording && address == flash->length && address < RECORD_FLASH_SIZE) {
    flash->bytes[address] = byte;
    ++flash->length;
  }
}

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
  unsigned number = CurrentOperation.number + 1;
  memset(&CurrentOperation, 0, sizeof CurrentOperation);
  CurrentOperation.number = number;
  CurrentOperation.recording = true;
  CurrentOperation.recordingFiles = withFiles;
  CurrentOperation.failure.address = RECORD_NO_ADDRESS;
  CurrentOperation.failure.sector = RECORD_NO_SECTOR;
}

void RecordStop() { CurrentOperation.recording = false; }

FILE* RecordFileOpened(FILE* file, const char* name, const char* mode) {
  if (!CurrentOperation.recording) {
    return file;
  }
  bool writes = 'w' == mode[0] || 'a' == mode[0];
  RecordedFile* recorded =
      AddFile(writes ? &CurrentOperation.outputs : &CurrentOperation.inputs, name);
  if (nullptr == recorded || !CurrentOperation.recordingFiles) {
    return file;
  }
  return WrapStream(file, recorded, mode);
}

int RecordedFileDescriptor(FILE* file) {
  for (const RecordedStream& stream : Streams) {
    if (nullptr != stream.inner && stream.outer == file) {
      return fileno(stream.inner);
    }
  }
  return fileno(file);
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

void RecordNvramReadForLog(bool valid) {
  if (CurrentOperation.recording) {
    KeepImage(&CurrentOperation.nvramForLog, valid);
  }
}

void RecordNvramWritten() { CurrentOperation.nvramWritten = CurrentOperation.recording; }

void RecordNvramVerified() { CurrentOperation.nvramVerified = CurrentOperation.recording; }

void RecordOperatorWait(int64_t nanoseconds) {
  if (CurrentOperation.recording) {
    CurrentOperation.operatorWaitNanoseconds += nanoseconds;
  }
}

void RecordSerialTyped(uint32_t serialNumber) {
  if (CurrentOperation.recording) {
    CurrentOperation.serialTyped = true;
    CurrentOperation.typedSerial = serialNumber;
  }
}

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

void RecordKeptImage(const char* name) {
  if (CurrentOperation.recording) {
    snprintf(CurrentOperation.keptImage, sizeof CurrentOperation.keptImage, "%s", name);
  }
}

void RecordMilestonesTo(int fd) { MilestoneFd = fd; }

void RecordFlashEraseSent() {
  CurrentOperation.flashEraseSent = CurrentOperation.recording;
  NoteMilestone(MILESTONE_ERASE_SENT);
}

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

void RecordFlashVerified() {
  CurrentOperation.flashVerified = CurrentOperation.recording;
  NoteMilestone(MILESTONE_FLASH_VERIFIED);
}

void RecordProgrammedImage(const uint8_t* image, uint32_t length) {
  if (!CurrentOperation.recording) {
    return;
  }
  RecordedFlash& programmed = CurrentOperation.programmedImage;
  programmed.length = length < RECORD_FLASH_SIZE ? length : RECORD_FLASH_SIZE;
  memcpy(programmed.bytes, image, programmed.length);
}

void RecordReadBackByte(uint32_t address, uint8_t byte) {
  KeepFlashByte(&CurrentOperation.readBack, address, byte);
}

void RecordFailure(int code, long address, int sector, const char* file) {
  RecordedFailure& failure = CurrentOperation.failure;
  if (!CurrentOperation.recording || FAILURE_NONE != failure.code) {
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

const RecordedNvram* NvramAfterOperation() {
  return CurrentOperation.nvramWritten ? &CurrentOperation.nvramAfter
                                       : &CurrentOperation.nvramBefore;
}

const uint8_t* FlashVersionBeforeOperation() {
  return CurrentOperation.flashVersionRead ? CurrentOperation.flashVersion : nullptr;
}

// After a programming pass the flash holds the image's version only once it
// verified; an operation that programs nothing leaves the version it found.
const uint8_t* FlashVersionAfterOperation(char operation) {
  const OperationRecord& record = CurrentOperation;
  if (!OperationOf(operation).programsFlash) {
    return FlashVersionBeforeOperation();
  }
  if (record.flashProgrammed && record.flashVerified && record.imageVersionRead) {
    return record.imageVersion;
  }
  return nullptr;
}
