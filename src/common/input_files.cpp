#include "common/input_files.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "base/safe_open.h"
#include "common/approved_digests.h"
#include "common/dos_file.h"
#include "common/operation_record.h"

namespace {

// No definition, value or ROM file comes near this; a larger file is not one.
constexpr size_t INPUT_SIZE_LIMIT = 16 * 1024 * 1024;
constexpr size_t READ_CHUNK = 65536;

struct HeldInput {
  std::string name;   // as asked for
  std::string found;  // the name it was found under
  int error;          // 0 when bytes hold the file
  std::string refusal;
  std::vector<char> bytes;
};

// A deque: a stream on one file's bytes stays valid while others are added.
std::deque<HeldInput> HeldInputs;

HeldInput* FindHeld(const char* name) {
  for (HeldInput& held : HeldInputs) {
    if (held.name == name) {
      return &held;
    }
  }
  return nullptr;
}

void ReadWhole(int fd, HeldInput* held) {
  char chunk[READ_CHUNK];
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && EINTR == errno) {
      continue;
    }
    if (got < 0) {
      held->error = errno;
      return;
    }
    if (0 == got) {
      return;
    }
    if (held->bytes.size() + static_cast<size_t>(got) > INPUT_SIZE_LIMIT) {
      held->error = EFBIG;
      held->refusal = "it is larger than 16 MiB, more than any input file holds";
      return;
    }
    held->bytes.insert(held->bytes.end(), chunk, chunk + got);
  }
}

// The descriptor of name's file, found whatever its case, once it passes;
// -1 with errno set, and *refusal saying why when a check refused it.
int OpenTrustedInput(const char* name, std::string* found, std::string* refusal) {
  char foundName[PATH_MAX];
  char other[PATH_MAX];
  bool single = FindInputName(name, foundName, other);
  *found = foundName;
  if (!single) {
    *refusal = std::string(other) +
               " is there too, a name that differs from it only in letter case; remove one of "
               "the two";
    errno = EPERM;
    return -1;
  }
  SafeFile input = SafeOpen(foundName, OPEN_INPUT);
  if (!input.ok()) {
    *refusal = input.error().refusal();
    errno = input.error().code();
    return -1;
  }
  return input.ReleaseFd();
}

// With a list of approved digests, a file is used only when its digest is on it.
void RefuseUnlessApproved(HeldInput* held) {
  if (!ApprovalRequired()) {
    return;
  }
  std::string digest = Sha256Hex(held->bytes.data(), held->bytes.size());
  if (!DigestApproved(digest)) {
    held->error = EPERM;
    held->refusal = "its SHA-256 " + digest + " is not among the approved digests in " +
                    ApprovedDigestsFile();
  }
}

HeldInput* Hold(const char* name) {
  if (HeldInput* held = FindHeld(name)) {
    return held;
  }
  HeldInputs.push_back(HeldInput{name, name, 0, "", {}});
  HeldInput* held = &HeldInputs.back();
  int fd = OpenTrustedInput(name, &held->found, &held->refusal);
  if (fd < 0) {
    held->error = errno;
    return held;
  }
  ReadWhole(fd, held);
  close(fd);
  if (0 == held->error) {
    RefuseUnlessApproved(held);
  }
  if (0 != held->error) {
    held->bytes.clear();
  }
  return held;
}

void SayRefusal(const std::string& found, const std::string& refusal) {
  fflush(stdout);
  fprintf(stderr, "txpflash: not using %s: %s\n", found.c_str(), refusal.c_str());
}

FILE* StreamOnHeld(HeldInput* held, const char* mode) {
  if (0 != held->error) {
    errno = held->error;
    return nullptr;
  }
  static char nothing = 0;
  char* bytes = held->bytes.empty() ? &nothing : held->bytes.data();
  FILE* file = fmemopen(bytes, held->bytes.size(), mode);
  return nullptr == file ? nullptr : RecordFileOpened(file, held->found.c_str(), mode);
}

}  // namespace

bool HoldInputFile(const char* name) {
  const HeldInput* held = Hold(name);
  if (!held->refusal.empty()) {
    SayRefusal(held->found, held->refusal);
    return false;
  }
  return true;
}

// Outside a run that holds its inputs the file is read through the one
// descriptor that was checked, unless its digest must be approved: it is then
// held, and checked, first.
FILE* OpenInputFile(const char* name, const char* mode) {
  HeldInput* held = ApprovalRequired() ? Hold(name) : FindHeld(name);
  if (nullptr != held) {
    if (!held->refusal.empty()) {
      SayRefusal(held->found, held->refusal);
    }
    return StreamOnHeld(held, mode);  // sets errno for a file not held
  }
  std::string found;
  std::string refusal;
  int fd = OpenTrustedInput(name, &found, &refusal);
  if (fd < 0) {
    int fault = errno;
    if (!refusal.empty()) {
      SayRefusal(found, refusal);
    }
    errno = fault;
    return nullptr;
  }
  FILE* file = StreamOf(fd, mode);
  return nullptr == file ? nullptr : RecordFileOpened(file, found.c_str(), mode);
}

void ForgetInputFiles() { HeldInputs.clear(); }
