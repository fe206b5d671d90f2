// The marker is seven bytes, then three bytes that say nothing to us, then the
// four version characters. Both scans go forward only: after a mismatch they
// carry on behind the byte that failed, never back inside the failed attempt.
#include "flash/version_marker.h"

#include <cstdio>

#include "base/stop_request.h"
#include "common/messages.h"
#include "common/operation_record.h"
#include "common/run_context.h"
#include "flash/flash_chip.h"
#include "program_state.h"

namespace {

constexpr char VERSION_MARKER[] = "$$NXVER";
constexpr uint32_t MARKER_LENGTH = sizeof VERSION_MARKER - 1;
constexpr uint32_t SKIPPED_BYTES = 3;
constexpr uint32_t VERSION_LENGTH = 4;

// The flash scan reads byte by byte and enters the upper bank on reaching it.
uint8_t ReadAt(uint32_t address) {
  FlashEnterUpperBankAt(address);
  return FlashReadByte(address);
}

// a is at a '$'; true with a at the marker's last byte when the rest follows,
// false with a at the byte that differed.
bool FlashMarkerFollows(uint32_t* a) {
  for (uint32_t i = 1; i < MARKER_LENGTH; ++i) {
    ++*a;
    if (ReadAt(*a) != static_cast<uint8_t>(VERSION_MARKER[i])) {
      return false;
    }
  }
  return true;
}

// A byte of a half-programmed or foreign flash reaches the terminal as text,
// never as a control character.
struct ChipCharacter {
  char text[8];
  const char* Of(uint8_t byte) {
    EscapeChipBytes(&byte, 1, text, sizeof text);
    return text;
  }
};

// a is at the marker's last byte; every byte up to the version is stepped over
// so that the bank is entered wherever the version lies.
void ShowFlashVersionAfter(uint32_t a) {
  uint32_t version = a + 1 + SKIPPED_BYTES;
  while (a < version) {
    ++a;
    FlashEnterUpperBankAt(a);
  }
  uint8_t shown[VERSION_LENGTH];
  ChipCharacter text;
  shown[0] = FlashReadByte(a);
  Say("\r\nCurrent version of flash BIOS at I/O Address %04X is %s", IoBase, text.Of(shown[0]));
  shown[1] = ReadAt(++a);
  Say("%s", text.Of(shown[1]));
  shown[2] = ReadAt(++a);
  Say("%s", text.Of(shown[2]));
  shown[3] = ReadAt(++a);
  Say("%s\r\n\n", text.Of(shown[3]));
  RecordFlashVersion(shown);
}

// True when the file holds the rest of the marker after a '$'; the byte that
// differs is consumed.
bool FileMarkerFollows() {
  for (uint32_t i = 1; i < MARKER_LENGTH; ++i) {
    if (fgetc(ImageFile) != static_cast<unsigned char>(VERSION_MARKER[i])) {
      return false;
    }
  }
  return true;
}

bool FindFileMarker(uint32_t length) {
  for (uint32_t step = 0; step < length; ++step) {
    int c = fgetc(ImageFile);
    if (EOF == c) {
      return false;
    }
    if (VERSION_MARKER[0] == c && FileMarkerFollows()) {
      return true;
    }
  }
  return false;
}

// A marker cut off by the end of the file still gets its line; the bytes past
// the end read as EOF and print as 0xFF, like any other unprintable version byte.
void ShowFileVersionAfterMarker() {
  int bytes[SKIPPED_BYTES + VERSION_LENGTH];
  for (int& byte : bytes) {
    byte = fgetc(ImageFile);
  }
  const int* version = bytes + SKIPPED_BYTES;
  Say("New version of flash BIOS at address %04X will be %c", IoBase, version[0]);
  Say("%c", version[1]);
  Say("%c", version[2]);
  Say("%c\r\n\n", version[3]);
  uint8_t shown[VERSION_LENGTH];
  for (uint32_t i = 0; i < VERSION_LENGTH; ++i) {
    shown[i] = static_cast<uint8_t>(version[i]);
  }
  RecordImageVersion(shown);
}

}  // namespace

void ShowFlashVersion(uint32_t length) {
  FlashSelectBank(FLASH_BANK_LOWER);
  for (uint32_t a = 0; a < length && !StopRequested() && !CurrentRun->adapter.gone; ++a) {
    if (ReadAt(a) != static_cast<uint8_t>(VERSION_MARKER[0])) {
      continue;
    }
    if (FlashMarkerFollows(&a)) {
      ShowFlashVersionAfter(a);
      break;
    }
  }
  FlashSelectBank(FLASH_BANK_LOWER);
  if (ImageFile != nullptr) {
    ShowImageVersion(length);
  }
}

void ShowImageVersion(uint32_t length) {
  fseek(ImageFile, 0, SEEK_SET);
  if (FindFileMarker(length)) {
    ShowFileVersionAfterMarker();
  }
  fseek(ImageFile, 0, SEEK_SET);
}
