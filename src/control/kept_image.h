// "flash.tmp" while an update holds it: the kept copy of the adapter's BIOS,
// from which the operator can program the flash again when the update's own
// programming did not end. The update programs from the image it holds in
// memory; this file is written, never read back by the update. After the
// image comes one line recording the adapter it was read from, which a later
// run checks before it programs or updates any adapter. It is made by this run alone
// and locked while the run holds it, so that a second run in the same
// directory sees that it is being written and refuses rather than sharing it.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>

#include "common/run_context.h"

struct KeptImage {
  FILE* file;                 // what is written; null while this run holds no kept image
  int fd;                     // the file's descriptor under it, which holds the lock
  int directory;              // the directory it was made in, which later steps work in
  char entry[NAME_MAX + 1];   // its name in that directory
  char name[PATH_MAX];        // the file's name, in the case it has in the directory
};

constexpr KeptImage NO_KEPT_IMAGE = {nullptr, -1, -1, "", ""};

// Makes "flash.tmp" (the adapter context's updateWorkFile: in a station run
// the adapter's own name) for this run's update: created new, mode 0600, and
// locked. Refused, with the reason printed and nothing touched on the adapter,
// while a whole kept image of this adapter exists under any kept image's name
// (the operator is told how to program it), while another run is writing the
// file, or when a file in its place or naming this adapter cannot be trusted
// as an update's image (another user's, writable by others, a link, not a
// plain file, no record of its adapter, changed since it was kept). A copy
// that restores nothing (shorter than the flash, or written before the flash
// was erased) is replaced. In sequence, while flash.tmp holds the whole image
// of another adapter, the update works on the name a station run gives it.
bool ClaimKeptImage(KeptImage* kept);

// For an operation that programs the flash of the adapter at IoBase from a
// ROM image: true, with the refusal printed, while a whole kept image of that
// adapter exists (or one that names it and cannot be trusted), other than the
// file /O names, from which it may be restored.
bool KeptImageStopsProgramming();

// Writes image, FLASH_LENGTH bytes, and the record of the adapter it was read
// from (flash/kept_image_record.h) as the whole content of the kept copy.
// The patched image, written before the first erase, reaches the disk with
// its directory entry before it returns, so that a power cut cannot take the
// copy with it. False on any failure, with nothing printed.
bool WriteKeptImage(const KeptImage* kept, const uint8_t* image, bool patched);

// Removes the kept copy, but only while its name is still this run's file.
void RemoveKeptImage(KeptImage* kept);
// Leaves the kept copy on the disk for the operator and lets it go.
void ReleaseKeptImage(KeptImage* kept);
