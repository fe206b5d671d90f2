// What a file in the place of a kept image turns out to be, read through the
// descriptor the safe open gave (no link followed, a regular file of this
// user's with one name that nobody else can write, or it is refused), and
// which adapter's operations it stops. Another run's file is looked at under
// a shared lock, which the run writing it holds against: one it holds is that
// run's, never taken for one left behind.
#include "control/kept_image_found.h"

#include <dirent.h>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "base/safe_open.h"
#include "common/dos_file.h"
#include "common/messages.h"
#include "common/operation_record.h"
#include "common/run_context.h"
#include "flash/flash_chip.h"
#include "flash/flash_files.h"
#include "program_state.h"

namespace {

constexpr off_t KEPT_FILE_SIZE = FLASH_LENGTH + KEPT_RECORD_LENGTH;

bool ReadWholeAt(int fd, uint8_t* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t got = pread(fd, bytes + done, length - done, static_cast<off_t>(done));
    if (got <= 0) {
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

void SayNotStarted(const char* name, bool updating) {
  if (updating) {
    Say("\nThe update at I/O Address %04X is not started: ", IoBase);
  } else {
    Say("\nThe flash at I/O Address %04X is not programmed: ", IoBase);
  }
  RecordFileFailure(FAILURE_FILE_REFUSED, name);
}

// "flash.tmp", or a station's "flash0300.tmp" of any address, in any case.
bool IsKeptImageName(const char* entry) {
  constexpr char STATION_NAME_SHAPE[] = "flash0000.tmp";
  constexpr size_t PREFIX = 5;  // "flash"
  constexpr size_t DIGITS = 4;
  if (0 == strcasecmp(entry, UPDATE_WORK_FILE)) {
    return true;
  }
  if (strlen(entry) != sizeof STATION_NAME_SHAPE - 1 ||
      0 != strncasecmp(entry, STATION_NAME_SHAPE, PREFIX) ||
      0 != strcasecmp(entry + PREFIX + DIGITS, STATION_NAME_SHAPE + PREFIX + DIGITS)) {
    return false;
  }
  return std::all_of(entry + PREFIX, entry + PREFIX + DIGITS,
                     [](char c) { return 0 != isxdigit(static_cast<unsigned char>(c)); });
}

// In name order, so that the first refusal is the same from run to run.
std::vector<std::string> KeptImageNames() {
  std::vector<std::string> names;
  DIR* directory = opendir(".");
  if (directory == nullptr) {
    return names;
  }
  while (const dirent* entry = readdir(directory)) {
    if (IsKeptImageName(entry->d_name)) {
      names.emplace_back(entry->d_name);
    }
  }
  closedir(directory);
  std::sort(names.begin(), names.end());
  return names;
}

bool IsThisAdaptersStationName(const char* name) {
  char own[FILE_NAME_SIZE];
  snprintf(own, sizeof own, STATION_WORK_FILE_FORMAT, IoBase);
  return 0 == strcasecmp(name, own);
}

// A whole image records the adapter it was read from, and stops that adapter
// alone. One that cannot be trusted stops the adapter it records, or, when it
// records none, the updates its name stands for: flash.tmp every update's, a
// station's flash0300.tmp that adapter's. An image another update is writing
// is that update's own adapter's, which this run cannot hold at the same time.
bool StopsThisAdapter(const KeptFound& found, const char* name, bool updating) {
  switch (found.finding) {
    case FOUND_WHOLE:
      return KeptImageBelongsHere(found);
    case FOUND_UNTRUSTED:
      if (found.recorded) {
        return KeptImageBelongsHere(found);
      }
      return updating &&
             (0 == strcasecmp(name, UPDATE_WORK_FILE) || IsThisAdaptersStationName(name));
    default:
      return false;
  }
}

// The file at name, opened safely and looked at under a shared lock.
KeptFound ExamineKeptFile(const char* name, const struct stat* programmedFrom) {
  KeptFound found;
  SafeFile file = SafeOpen(name, OPEN_READ_BACK, KEPT_FILE_MODE);
  if (!file.ok()) {
    if (file.error().refused() && EISDIR != file.error().code()) {
      found = UntrustedKeptFile(file.error().refusal());
      found.refusal = file.error();
    }
    return found;
  }
  struct stat info {};
  bool programmedFromIt = programmedFrom != nullptr && 0 == fstat(file.fd(), &info) &&
                          info.st_dev == programmedFrom->st_dev &&
                          info.st_ino == programmedFrom->st_ino;
  if (programmedFromIt) {
    return found;
  }
  if (0 != flock(file.fd(), LOCK_SH | LOCK_NB)) {
    found.finding = FOUND_UNDERWAY;
    return found;
  }
  return ReadKeptContent(file.fd());
}

}  // namespace

KeptFound UntrustedKeptFile(std::string why) {
  KeptFound found;
  found.finding = FOUND_UNTRUSTED;
  found.why = std::move(why);
  return found;
}

// A copy shorter than the flash, or one the update wrote before it had
// patched it (it erases nothing before the patched image is on the disk), is
// the old BIOS the flash still holds: it restores nothing.
KeptFound ReadKeptContent(int fd) {
  struct stat info {};
  if (0 != fstat(fd, &info)) {
    return UntrustedKeptFile("it cannot be read");
  }
  if (info.st_size < static_cast<off_t>(FLASH_LENGTH)) {
    return KeptFound{};
  }
  if (static_cast<off_t>(FLASH_LENGTH) == info.st_size) {
    return UntrustedKeptFile("it does not record which adapter it was read from");
  }
  if (KEPT_FILE_SIZE != info.st_size) {
    return UntrustedKeptFile("it is not the size of a kept image");
  }
  std::vector<uint8_t> bytes(KEPT_FILE_SIZE);
  KeptFound found;
  if (!ReadWholeAt(fd, bytes.data(), bytes.size())) {
    return UntrustedKeptFile("it cannot be read");
  }
  if (!ParseKeptRecord(bytes.data() + FLASH_LENGTH, KEPT_RECORD_LENGTH, &found.record)) {
    return UntrustedKeptFile("its record of the adapter it was read from is damaged");
  }
  found.recorded = true;
  if (!found.record.patched) {
    return found;
  }
  if (!KeptRecordMatches(found.record, bytes.data())) {
    found.finding = FOUND_UNTRUSTED;
    found.why = "it was changed after it was kept";
    return found;
  }
  found.finding = FOUND_WHOLE;
  return found;
}

bool KeptImageBelongsHere(const KeptFound& found) {
  return found.recorded && KeptImageBelongsTo(found.record, CurrentRun->adapter.adapter);
}

void SayKeptImageBeingWritten(const char* name) {
  SayNotStarted(name, true);
  Say("another update is writing %s in this directory\n", name);
  Say("Start it again once that update has ended\n");
}

void SayKeptImageUntrusted(const char* name, const KeptFound& found, bool updating,
                            const char* openedAs) {
  if (found.refusal.refused()) {
    SayIfRefused(openedAs != nullptr ? openedAs : name, found.refusal);
  }
  SayNotStarted(name, updating);
  Say("%s cannot be trusted as the image of an earlier update, as %s\n", name, found.why.c_str());
  Say("Do not program it; delete it once you know where it comes from\n");
}

// The image names the adapter it is programmed onto: the one it was read
// from, at the address it has now.
void SayWholeKeptImage(const char* name, bool updating) {
  SayNotStarted(name, updating);
  RecordKeptImage(name);
  Say("%s holds the whole BIOS image of an earlier update that did not end\n", name);
  Say("Program it with /O %s /F %04X and delete it once the flash is verified\n", name, IoBase);
}

// The image of a board in another slot, found where this update works: the
// advice names the address that board has now, when the run found it.
void SayWholeKeptImageOfAnother(const char* name, const KeptImageRecord& record) {
  char adapter[KEPT_TEXT_SIZE];
  DescribeAdapter(record.adapter, adapter);
  SayNotStarted(name, true);
  Say("%s holds the whole BIOS image of an earlier update of %s that did not end\n", name,
      adapter);
  for (uint16_t i = 0; i < AdapterCount; ++i) {
    if (KeptImageBelongsTo(record, AdapterTable[i])) {
      Say("Program it with /O %s /F %04X and delete it once the flash is verified\n", name,
          AdapterTable[i].ioBase);
      return;
    }
  }
  Say("That adapter is not found now: keep %s until it is\n", name);
}

bool KeptImageStops(bool updating, const char* skip, const struct stat* programmedFrom) {
  for (const std::string& each : KeptImageNames()) {
    const char* name = each.c_str();
    if (skip != nullptr && 0 == strcasecmp(name, skip)) {
      continue;
    }
    KeptFound found = ExamineKeptFile(name, programmedFrom);
    if (!StopsThisAdapter(found, name, updating)) {
      continue;
    }
    if (FOUND_WHOLE == found.finding) {
      SayWholeKeptImage(name, updating);
    } else {
      SayKeptImageUntrusted(name, found, updating);
    }
    return true;
  }
  return false;
}

