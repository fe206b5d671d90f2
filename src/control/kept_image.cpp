// The kept copy is made new through the safe open and locked at once; a run
// that finds a file already there opens it as one it reads back (no link
// followed, a regular file of this user's with one name that nobody else can
// write, or it is refused) and decides from what that descriptor shows. Two
// runs that race for one file meet at its lock: only the one holding the lock
// may remove a copy that restores nothing, and the one that made it checks,
// once it holds the lock, that the name is still its own file. Every look at
// the name, its removal and the sync of its entry are made in the directory
// the safe open found it in, never by the name again.
#include "control/kept_image.h"

#include <dirent.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/safe_open.h"
#include "common/dos_file.h"
#include "common/messages.h"
#include "common/operation_record.h"
#include "common/run_context.h"
#include "flash/flash_chip.h"
#include "flash/flash_files.h"
#include "flash/kept_image_record.h"
#include "program_state.h"
#include "run_flags.h"

namespace {

constexpr int CLAIM_ATTEMPTS = 2;  // a copy that restores nothing replaced, then the new one made
constexpr off_t KEPT_FILE_SIZE = FLASH_LENGTH + KEPT_RECORD_LENGTH;
// Another run that looks at a kept image holds its shared lock while it reads
// it, a millisecond or so: an update that wants the file waits that long, and
// more, before it takes the lock for that of an update writing it.
constexpr int LOCK_ATTEMPTS = 200;
constexpr useconds_t LOCK_RETRY_US = 5000;

bool LockExclusive(int fd) {
  for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
    if (0 == flock(fd, LOCK_EX | LOCK_NB)) {
      return true;
    }
    if (EWOULDBLOCK != errno) {
      return false;
    }
    usleep(LOCK_RETRY_US);
  }
  return false;
}

// What is found in the place of a kept image.
enum KeptFinding {
  FOUND_NOTHING,    // no file, a directory, or a copy that restores nothing
  FOUND_WHOLE,      // the patched image of an update that did not end, as it was kept
  FOUND_UNDERWAY,   // another update holds it and is writing it
  FOUND_UNTRUSTED,  // nothing an update left whole as it was kept
};

struct KeptFound {
  KeptFinding finding = FOUND_NOTHING;
  bool recorded = false;  // record names the adapter it was read from
  KeptImageRecord record{};
  SafeOpenError refusal;  // the safe open's, when that refused it
  std::string why;        // FOUND_UNTRUSTED: the end of a sentence naming it
};

KeptFound Untrusted(std::string why) {
  KeptFound found;
  found.finding = FOUND_UNTRUSTED;
  found.why = std::move(why);
  return found;
}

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

// A copy shorter than the flash, or one the update wrote before it had
// patched it (it erases nothing before the patched image is on the disk), is
// the old BIOS the flash still holds: it restores nothing.
KeptFound ReadContent(int fd) {
  struct stat info {};
  if (0 != fstat(fd, &info)) {
    return Untrusted("it cannot be read");
  }
  if (info.st_size < static_cast<off_t>(FLASH_LENGTH)) {
    return KeptFound{};
  }
  if (static_cast<off_t>(FLASH_LENGTH) == info.st_size) {
    return Untrusted("it does not record which adapter it was read from");
  }
  if (KEPT_FILE_SIZE != info.st_size) {
    return Untrusted("it is not the size of a kept image");
  }
  std::vector<uint8_t> bytes(KEPT_FILE_SIZE);
  KeptFound found;
  if (!ReadWholeAt(fd, bytes.data(), bytes.size())) {
    return Untrusted("it cannot be read");
  }
  if (!ParseKeptRecord(bytes.data() + FLASH_LENGTH, KEPT_RECORD_LENGTH, &found.record)) {
    return Untrusted("its record of the adapter it was read from is damaged");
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

bool BelongsHere(const KeptFound& found) {
  return found.recorded && KeptImageBelongsTo(found.record, CurrentRun->adapter.adapter);
}

void SayNotStarted(const char* name, bool updating) {
  if (updating) {
    Say("\nThe update at I/O Address %04X is not started: ", IoBase);
  } else {
    Say("\nThe flash at I/O Address %04X is not programmed: ", IoBase);
  }
  RecordFileFailure(FAILURE_FILE_REFUSED, name);
}

void SayBeingWritten(const char* name = CurrentRun->adapter.updateWorkFile) {
  SayNotStarted(name, true);
  Say("another update is writing %s in this directory\n", name);
  Say("Start it again once that update has ended\n");
}

// The line on standard error names the file as the safe open found it
// (openedAs), as every file refused as unsafe is named.
void SayUntrusted(const char* name, const KeptFound& found, bool updating,
                  const char* openedAs = nullptr) {
  if (found.refusal.refused()) {
    SayIfRefused(openedAs != nullptr ? openedAs : name, found.refusal);
  }
  SayNotStarted(name, updating);
  Say("%s cannot be trusted as the image of an earlier update, as %s\n", name, found.why.c_str());
  Say("Do not program it; delete it once you know where it comes from\n");
}

// The image names the adapter it is programmed onto: the one it was read
// from, at the address it has now.
void SayWholeImageKept(const char* name, bool updating) {
  SayNotStarted(name, updating);
  RecordKeptImage(name);
  Say("%s holds the whole BIOS image of an earlier update that did not end\n", name);
  Say("Program it with /O %s /F %04X and delete it once the flash is verified\n", name, IoBase);
}

// The image of a board in another slot, found where this update works: the
// advice names the address that board has now, when the run found it.
void SayWholeImageOfAnother(const char* name, const KeptImageRecord& record) {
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

bool SayCannotOpen() {
  Say("\nError trying to open %s\n", CurrentRun->adapter.updateWorkFile);
  RecordFileFailure(FAILURE_FILE_REFUSED, CurrentRun->adapter.updateWorkFile);
  return false;
}

bool NameIsStillFile(const SafeFile& file) {
  return NameIsFileAt(file.directory(), file.name().c_str(), file.fd());
}

// What a file already in the place of this update's kept copy turned out to be.
enum Existing {
  EXISTING_REMOVED,         // a copy that restored nothing, removed: make the new one
  EXISTING_REFUSED,         // the update must not start; the reason is printed
  EXISTING_ANOTHER_ADAPTER  // the whole image of another adapter's update: left alone
};

// Decides with the file open, and removes it while its lock is held: what it
// holds is read under the lock, since a look before could be at a copy still
// being written by a run that has ended since, leaving it whole.
Existing ExamineOpened(const SafeFile& file) {
  const char* name = CurrentRun->adapter.updateWorkFile;
  if (!LockExclusive(file.fd())) {
    SayBeingWritten();
    return EXISTING_REFUSED;
  }
  // The update that held it while this one waited has ended and removed it.
  if (!NameIsStillFile(file)) {
    return EXISTING_REMOVED;
  }
  KeptFound found = ReadContent(file.fd());
  if (FOUND_WHOLE == found.finding && !BelongsHere(found)) {
    return EXISTING_ANOTHER_ADAPTER;
  }
  if (FOUND_WHOLE == found.finding) {
    SayWholeImageKept(name, true);
    return EXISTING_REFUSED;
  }
  if (FOUND_UNTRUSTED == found.finding) {
    SayUntrusted(name, found, true);
    return EXISTING_REFUSED;
  }
  if (NameIsStillFile(file) && 0 != unlinkat(file.directory(), file.name().c_str(), 0)) {
    SayCannotOpen();
    return EXISTING_REFUSED;
  }
  return EXISTING_REMOVED;
}

// A directory in its place is a file that cannot be opened, as it always was.
Existing SayOpenFailed(const char* name, const SafeOpenError& error) {
  if (EISDIR != error.code() && error.refused()) {
    KeptFound found = Untrusted(error.refusal());
    found.refusal = error;
    SayUntrusted(CurrentRun->adapter.updateWorkFile, found, true, name);
    return EXISTING_REFUSED;
  }
  SayCannotOpen();
  return EXISTING_REFUSED;
}

Existing ExamineExisting(const char* name) {
  SafeFile existing = SafeOpen(name, OPEN_READ_BACK, KEPT_FILE_MODE);
  if (!existing.ok()) {
    // gone meanwhile, or refused
    return ENOENT == existing.error().code() ? EXISTING_REMOVED
                                             : SayOpenFailed(name, existing.error());
  }
  return ExamineOpened(existing);
}

// Between the creation and the lock another run may have taken the new file
// for a copy that restores nothing and replaced it: then that run goes on and
// this one stops.
bool TakeNewFile(KeptImage* kept, const char* name, SafeFile created) {
  if (!LockExclusive(created.fd()) || !NameIsStillFile(created)) {
    SayBeingWritten();
    return false;
  }
  fchmod(created.fd(), KEPT_FILE_MODE);  // the umask may have taken bits away; it must not add any
  FILE* file = fdopen(created.fd(), "w+");
  if (file == nullptr) {
    unlinkat(created.directory(), created.name().c_str(), 0);
    return SayCannotOpen();
  }
  kept->fd = created.ReleaseFd();
  kept->directory = created.ReleaseDirectory();
  snprintf(kept->entry, sizeof kept->entry, "%s", created.name().c_str());
  kept->file = RecordFileOpened(file, name, "wb+");
  strcpy(kept->name, name);
  return true;
}

enum Claim { CLAIM_TAKEN, CLAIM_REFUSED, CLAIM_HELD_BY_ANOTHER_ADAPTER };

// A copy replaced keeps the name it had, whatever its case, as DOS keeps the
// name of a file it overwrites.
Claim ClaimWorkFile(KeptImage* kept) {
  char found[PATH_MAX];
  const char* name = FindDosName(CurrentRun->adapter.updateWorkFile, found);
  for (int attempt = 0; attempt < CLAIM_ATTEMPTS; ++attempt) {
    SafeFile created = SafeOpen(name, OPEN_CREATE_NEW, KEPT_FILE_MODE);
    if (created.ok()) {
      return TakeNewFile(kept, name, std::move(created)) ? CLAIM_TAKEN : CLAIM_REFUSED;
    }
    // Made, then removed before the open could look at it: another run took
    // it for a copy that restores nothing, and goes on with one of its own.
    if (ENOENT == created.error().code()) {
      SayBeingWritten();
      return CLAIM_REFUSED;
    }
    if (EEXIST != created.error().code()) {
      SayOpenFailed(name, created.error());
      return CLAIM_REFUSED;
    }
    switch (ExamineExisting(name)) {
      case EXISTING_REMOVED:
        break;
      case EXISTING_ANOTHER_ADAPTER:
        return CLAIM_HELD_BY_ANOTHER_ADAPTER;
      case EXISTING_REFUSED:
        return CLAIM_REFUSED;
    }
  }
  SayCannotOpen();  // remade by someone else each time it was removed
  return CLAIM_REFUSED;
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

KeptFound ExamineKeptFile(const char* name, const struct stat* programmedFrom) {
  KeptFound found;
  SafeFile file = SafeOpen(name, OPEN_READ_BACK, KEPT_FILE_MODE);
  if (!file.ok()) {
    if (file.error().refused() && EISDIR != file.error().code()) {
      found = Untrusted(file.error().refusal());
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
  return ReadContent(file.fd());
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
      return BelongsHere(found);
    case FOUND_UNTRUSTED:
      if (found.recorded) {
        return BelongsHere(found);
      }
      return updating &&
             (0 == strcasecmp(name, UPDATE_WORK_FILE) || IsThisAdaptersStationName(name));
    default:
      return false;
  }
}

// skip is the kept image's name this update works on itself, examined as it claims it.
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
      SayWholeImageKept(name, updating);
    } else {
      SayUntrusted(name, found, updating);
    }
    return true;
  }
  return false;
}

}  // namespace

// In sequence every update works on flash.tmp; while that holds the whole
// image of another adapter, this one works on the name a station run gives it.
bool ClaimKeptImage(KeptImage* kept) {
  *kept = NO_KEPT_IMAGE;
  char* workFile = CurrentRun->adapter.updateWorkFile;
  if (KeptImageStops(true, workFile, nullptr)) {
    return false;
  }
  Claim claim = ClaimWorkFile(kept);
  if (CLAIM_HELD_BY_ANOTHER_ADAPTER == claim && 0 == strcmp(workFile, UPDATE_WORK_FILE)) {
    snprintf(workFile, FILE_NAME_SIZE, STATION_WORK_FILE_FORMAT, IoBase);
    claim = ClaimWorkFile(kept);
  }
  if (CLAIM_HELD_BY_ANOTHER_ADAPTER == claim) {
    KeptFound found = ExamineKeptFile(workFile, nullptr);
    SayWholeImageOfAnother(workFile, found.record);
  }
  return CLAIM_TAKEN == claim;
}

bool KeptImageStopsProgramming() {
  char found[PATH_MAX];
  struct stat programmedFrom {};
  bool named = 0 == stat(FindDosName(RomFileNameGen1, found), &programmedFrom);
  return KeptImageStops(false, nullptr, named ? &programmedFrom : nullptr);
}

bool WriteKeptImage(const KeptImage* kept, const uint8_t* image, bool patched) {
  char line[KEPT_RECORD_LENGTH + 1];
  FormatKeptRecord(MakeKeptRecord(CurrentRun->adapter.adapter, image, patched), line);
  if (0 != fseek(kept->file, 0, SEEK_SET) ||
      FLASH_LENGTH != fwrite(image, 1, FLASH_LENGTH, kept->file) ||
      KEPT_RECORD_LENGTH != fwrite(line, 1, KEPT_RECORD_LENGTH, kept->file) ||
      0 != fflush(kept->file)) {
    return false;
  }
  return !patched || (0 == fsync(kept->fd) && 0 == SyncDirectoryAt(kept->directory, "."));
}

void RemoveKeptImage(KeptImage* kept) {
  if (kept->file == nullptr) {
    return;
  }
  if (NameIsFileAt(kept->directory, kept->entry, kept->fd)) {
    unlinkat(kept->directory, kept->entry, 0);
  }
  ReleaseKeptImage(kept);
}

// Closing the stream closes the descriptor under it, and with it the lock.
void ReleaseKeptImage(KeptImage* kept) {
  if (kept->file != nullptr) {
    fclose(kept->file);
  }
  if (kept->directory >= 0) {
    close(kept->directory);
  }
  *kept = NO_KEPT_IMAGE;
}
