// What is found in the place of a kept image ("flash.tmp", or a station's
// "flash0300.tmp"): the whole image an update left, with the record of the
// adapter it was read from; a copy that restores nothing; one another update
// is writing; or something that cannot be trusted as an update's image. And
// the refusals of an operation that such a file stops.
#pragma once

#include <sys/stat.h>

#include <string>

#include "base/safe_open.h"
#include "flash/kept_image_record.h"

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

KeptFound UntrustedKeptFile(std::string why);

// What the file open on fd holds, read whole.
KeptFound ReadKeptContent(int fd);

// The file records the adapter being worked on as the one it was read from.
bool KeptImageBelongsHere(const KeptFound& found);

// True, with the refusal printed, when a kept image in this directory stops
// the operation on the adapter at IoBase: an update when updating, else a
// programming from a ROM image. skip is the name the update works on itself,
// examined as it claims it; a file that is programmedFrom (the one /O names)
// is taken for nothing.
bool KeptImageStops(bool updating, const char* skip, const struct stat* programmedFrom);

// The refusals, each beginning with the operation not started on the adapter
// at IoBase and recording the file as its failure.
void SayKeptImageBeingWritten(const char* name);
// The line on standard error names the file as the safe open found it
// (openedAs, when it differs from name), as every file refused as unsafe is named.
void SayKeptImageUntrusted(const char* name, const KeptFound& found, bool updating,
                           const char* openedAs = nullptr);
// The whole image of this adapter, with the command that programs it.
void SayWholeKeptImage(const char* name, bool updating);
// The whole image of another adapter found where this update works.
void SayWholeKeptImageOfAnother(const char* name, const KeptImageRecord& record);
