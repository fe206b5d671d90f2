// The kept copy is made new through the safe open and locked at once; a run
// that finds a file already there opens it as one it reads back (no link
// followed, a regular file of this user's with one name that nobody else can
// write, or it is refused) and decides from what that descriptor shows. Two
// runs that race for one file meet at its lock: only the one holding the lock
// may remove a short file, and the one that made it checks, once it holds the
// lock, that the name is still its own file. Every look at the name, its
// removal and the sync of its entry are made in the directory the safe open
// found it in, never by the name again.
#include "control/kept_image.h"

#include <strings.h>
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
#include "flash/flash_chip.h"
#include "flash/flash_files.h"
#include "program_state.h"
#include "run_flags.h"

namespace {

constexpr int CLAIM_ATTEMPTS = 2;  // a short file replaced, then the new one made

// What a file already in the place of the kept copy turned out to be.
enum Existing {
  EXISTING_REMOVED,  // a short copy nobody held, removed: make the new one
  EXISTING_REFUSED,  // the update must not start; the reason is printed
};

void SayNotStarted(const char* name) {
  Say("\nThe update at I/O Address %04X is not started: ", IoBase);
  RecordFileFailure(FAILURE_FILE_REFUSED, name);
}

Existing SayBeingWritten(const char* name = CurrentRun->adapter.updateWorkFile) {
  SayNotStarted(name);
  Say("another update is writing %s in this directory\n", name);
  Say("Start it again once that update has ended\n");
  return EXISTING_REFUSED;
}

// The reason is the safe open's: "it is a symbolic link". The line on
// standard error names the file as every file refused as unsafe is named.
Existing SayNotTrusted(const char* name, const SafeOpenError& error,
                       const char* shown = CurrentRun->adapter.updateWorkFile) {
  SayIfRefused(name, error);
  SayNotStarted(shown);
  Say("%s cannot be trusted as the image of an earlier update, as %s\n", shown,
      error.refusal().c_str());
  Say("Do not program it; delete it once you know where it comes from\n");
  return EXISTING_REFUSED;
}

Existing SayWholeImageKept(const char* name) {
  SayNotStarted(name);
  Say("%s holds the whole BIOS image of an earlier update that did not end\n", name);
  if ((RunFlags & FLAG_GEN2) != 0) {
    Say("Copy it to %s, program it with /F %04X and delete it once the flash is verified\n",
        RomFileNameGen2, IoBase);
  } else {
    Say("Program it with /O %s /F %04X and delete it once the flash is verified\n", name, IoBase);
  }
  return EXISTING_REFUSED;
}

// "flash.tmp" of an update in sequence does not say whose BIOS it holds: a
// run that works on several adapters names none of them for it.
Existing SayWholeImageOfSomeAdapter(const char* name) {
  SayNotStarted(name);
  Say("%s holds the whole BIOS image of an earlier update that did not end\n", name);
  Say("It does not say which adapter it was read from: program it onto that adapter alone, "
      "and delete it once the flash is verified\n");
  return EXISTING_REFUSED;
}

bool SayCannotOpen() {
  Say("\nError trying to open %s\n", CurrentRun->adapter.updateWorkFile);
  RecordFileFailure(FAILURE_FILE_REFUSED, CurrentRun->adapter.updateWorkFile);
  return false;
}

bool NameIsStillFile(const SafeFile& file) {
  return NameIsFileAt(file.directory(), file.name().c_str(), file.fd());
}

// Decides with the file open; a short copy is removed while its lock is held.
// Its size is taken under the lock: one taken before could be that of a copy
// still being written by a run that has ended since, leaving it whole.
Existing ExamineOpened(const SafeFile& file) {
  if (0 != flock(file.fd(), LOCK_EX | LOCK_NB)) {
    return SayBeingWritten();
  }
  struct stat info {};
  if (0 != fstat(file.fd(), &info)) {
    SayCannotOpen();
    return EXISTING_REFUSED;
  }
  if (info.st_size >= static_cast<off_t>(FLASH_LENGTH)) {
    return SayWholeImageKept(CurrentRun->adapter.updateWorkFile);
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
    return SayNotTrusted(name, error);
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
// for a short one and replaced it: then that run goes on and this one stops.
bool TakeNewFile(KeptImage* kept, const char* name, SafeFile created) {
  if (0 != flock(created.fd(), LOCK_EX | LOCK_NB) || !NameIsStillFile(created)) {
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

enum KeptElsewhere {
  KEPT_NONE,
  KEPT_WHOLE,      // an update that did not end left it
  KEPT_UNDERWAY,   // another update holds it and is writing it
  KEPT_UNTRUSTED,  // something no update could have made is in its place
};

// The lock of an update that is still running is what tells its whole copy
// from one left behind.
KeptElsewhere ImageKeptIn(const char* name, SafeOpenError* refusal) {
  SafeFile kept = SafeOpen(name, OPEN_READ_BACK, KEPT_FILE_MODE);
  if (!kept.ok()) {
    // A directory in its place was never taken for a kept image.
    if (kept.error().refused() && EISDIR != kept.error().code()) {
      *refusal = kept.error();
      return KEPT_UNTRUSTED;
    }
    return KEPT_NONE;
  }
  struct stat info {};
  if (0 != fstat(kept.fd(), &info) || info.st_size < static_cast<off_t>(FLASH_LENGTH)) {
    return KEPT_NONE;
  }
  return 0 == flock(kept.fd(), LOCK_SH | LOCK_NB) ? KEPT_WHOLE : KEPT_UNDERWAY;
}

// A whole image kept under another name than this update's own may be the
// only copy of a BIOS: the one an update in sequence left in "flash.tmp",
// which does not say whose it is, stops every update; the one a station run
// left under this adapter's own name ("flash0300.tmp") stops this adapter's.
bool ImageKeptElsewhere() {
  char station[FILE_NAME_SIZE];
  snprintf(station, sizeof station, STATION_WORK_FILE_FORMAT, IoBase);
  for (const char* other : {UPDATE_WORK_FILE, static_cast<const char*>(station)}) {
    char found[PATH_MAX];
    const char* name = FindDosName(other, found);
    SafeOpenError refusal;
    KeptElsewhere kept = 0 == strcasecmp(CurrentRun->adapter.updateWorkFile, other)
                             ? KEPT_NONE
                             : ImageKeptIn(name, &refusal);
    if (KEPT_UNTRUSTED == kept) {
      SayNotTrusted(name, refusal, name);
      return true;
    }
    if (KEPT_UNDERWAY == kept) {
      SayBeingWritten(name);
      return true;
    }
    if (KEPT_WHOLE == kept) {
      if (0 == strcmp(other, UPDATE_WORK_FILE)) {
        SayWholeImageOfSomeAdapter(name);
      } else {
        SayWholeImageKept(name);
      }
      return true;
    }
  }
  return false;
}

}  // namespace

// A short copy replaced keeps the name it had, whatever its case, as DOS
// keeps the name of a file it overwrites.
bool ClaimKeptImage(KeptImage* kept) {
  *kept = NO_KEPT_IMAGE;
  if (ImageKeptElsewhere()) {
    return false;
  }
  char found[PATH_MAX];
  const char* name = FindDosName(CurrentRun->adapter.updateWorkFile, found);
  for (int attempt = 0; attempt < CLAIM_ATTEMPTS; ++attempt) {
    SafeFile created = SafeOpen(name, OPEN_CREATE_NEW, KEPT_FILE_MODE);
    if (created.ok()) {
      return TakeNewFile(kept, name, std::move(created));
    }
    // Made, then removed before the open could look at it: another run took
    // it for a short copy nobody held, and goes on with one of its own.
    if (ENOENT == created.error().code()) {
      SayBeingWritten();
      return false;
    }
    if (EEXIST != created.error().code()) {
      SayOpenFailed(name, created.error());
      return false;
    }
    if (EXISTING_REFUSED == ExamineExisting(name)) {
      return false;
    }
  }
  return SayCannotOpen();  // remade by someone else each time it was removed
}

bool WriteKeptImage(const KeptImage* kept, const uint8_t* image, bool sync) {
  if (0 != fseek(kept->file, 0, SEEK_SET) ||
      FLASH_LENGTH != fwrite(image, 1, FLASH_LENGTH, kept->file) || 0 != fflush(kept->file)) {
    return false;
  }
  return !sync || (0 == fsync(kept->fd) && 0 == SyncDirectoryAt(kept->directory, "."));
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
