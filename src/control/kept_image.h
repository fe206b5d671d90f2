#include "common/run_context.h"
// "flash.tmp" while an update holds it: the kept copy of the adapter's BIOS,
// from which the operator can program the flash again when the update's own
// programming did not end. The update programs from the image it holds in
// memory; this file is written, never read back. It is made by this run alone
// and locked while the run holds it, so that a second run in the same
// directory sees that it is being written and refuses rather than sharing it.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>

struct KeptImage {
  FILE* file;                 // what is written; null while this run holds no kept image
  int fd;                     // the file's descriptor under it, which holds the lock
  int directory;              // the directory it was made in, which later steps work in
  char entry[NAME_MAX + 1];   // its name in that directory
  char name[PATH_MAX];        // the file's name, in the case it has in the directory
};

constexpr KeptImage NO_KEPT_IMAGE = {nullptr, -1, -1, "", ""};

// Makes "flash.tmp" (the adapter context's updateWorkFile: in a station run
// the adapter's own name) for this run's update: created new, mode 0600, and locked. Under a name
// of its own, a whole image an update in sequence left in "flash.tmp" refuses it too. A shorter
// file that nobody holds (a copy cut before the flash was touched) is replaced. False, with the
// refusal printed, when another run is writing it, when it holds the whole image of an earlier
// update (the operator is told how to program it), or when it is nothing this run could have made
// (another user's, writable by others, a link, not a plain file); nothing has been touched on the
// adapter then.
bool ClaimKeptImage(KeptImage* kept);

// Writes image, FLASH_LENGTH bytes, as the whole content of the kept copy.
// With sync the file and its directory entry reach the disk before it
// returns, so that a power cut cannot take the copy with it. False on any
// failure, with nothing printed.
bool WriteKeptImage(const KeptImage* kept, const uint8_t* image, bool sync);

// Removes the kept copy, but only while its name is still this run's file.
void RemoveKeptImage(KeptImage* kept);
// Leaves the kept copy on the disk for the operator and lets it go.
void ReleaseKeptImage(KeptImage* kept);
