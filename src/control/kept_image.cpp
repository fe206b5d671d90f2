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

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/safe_open.h"
#include "common/dos_file.h"
#include "common/messages.h"
#include "common/operation_record.h"
#include "common/run_context.h"
#include "control/kept_image_found.h"
#include "flash/flash_chip.h"
#include "flash/flash_files.h"
#include "flash/kept_image_record.h"
#include "program_state.h"
#include "run_flags.h"

namespace {

constexpr int CLAIM_ATTEMPTS = 2;  // a copy that restores nothing replaced, then the new one made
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
  EXISTING_ANOTHER_ADAPTER  // flash.tmp holds the whole image of another adapter: left alone
};

// Decides with the file open, and removes it while its lock is held: what it
// holds is read under the lock, since a look before could be at a copy still
// being written by a run that has ended since, leaving it whole.
Existing ExamineOpened(const SafeFile& file) {
  const char* name = CurrentRun->adapter.updateWorkFile;
  if (!LockExclusive(file.fd())) {
    SayKeptImageBeingWritten(CurrentRun->adapter.updateWorkFile);
    return EXISTING_REFUSED;
  }
  // The update that held it while this one waited has ended and removed it.
  if (!NameIsStillFile(file)) {
    return EXISTING_REMOVED;
  }
  KeptFound found = ReadKeptContent(file.fd());
  // In sequence the update then works on a name of its own; under a name of
  // its own it has nowhere else to go.
  if (FOUND_WHOLE == found.finding && !KeptImageBelongsHere(found)) {
    if (0 == strcmp(name, UPDATE_WORK_FILE)) {
      return EXISTING_ANOTHER_ADAPTER;
    }
    SayWholeKeptImageOfAnother(name, found.record);
    return EXISTING_REFUSED;
  }
  if (FOUND_WHOLE == found.finding) {
    SayWholeKeptImage(name, true);
    return EXISTING_REFUSED;
  }
  if (FOUND_UNTRUSTED == found.finding) {
    SayKeptImageUntrusted(name, found, true);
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
    KeptFound found = UntrustedKeptFile(error.refusal());
    found.refusal = error;
    SayKeptImageUntrusted(CurrentRun->adapter.updateWorkFile, found, true, name);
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
    SayKeptImageBeingWritten(CurrentRun->adapter.updateWorkFile);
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
      SayKeptImageBeingWritten(CurrentRun->adapter.updateWorkFile);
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
  if (CLAIM_HELD_BY_ANOTHER_ADAPTER == claim) {
    snprintf(workFile, FILE_NAME_SIZE, STATION_WORK_FILE_FORMAT, IoBase);
    claim = ClaimWorkFile(kept);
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
