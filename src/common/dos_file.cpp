// Files as a DOS disk holds them, on a Linux file system. DOS names have no
// case, so a disk copied from DOS may hold NVRAMFC.DEF where the program asks
// for nvramfc.def; its text files end lines in CR LF and may end in a Ctrl-Z.
#include "common/dos_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/safe_open.h"
#include "common/input_files.h"
#include "common/operation_record.h"

namespace {

constexpr int DOS_END_OF_FILE = 0x1A;  // Ctrl-Z: DOS text files may end with one
constexpr char PATH_SEPARATOR = '/';

// DOS folds only the ASCII letters.
char FoldCase(char c) { return ('a' <= c && 'z' >= c) ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameNameIgnoringCase(const char* a, const char* b) {
  for (; '\0' != *a && '\0' != *b; ++a, ++b) {
    if (FoldCase(*a) != FoldCase(*b)) {
      return false;
    }
  }
  return *a == *b;
}

// The directory part of name ("." when there is none) and where its last
// component starts.
const char* SplitName(const char* name, char* directory) {
  const char* slash = strrchr(name, PATH_SEPARATOR);
  if (nullptr == slash) {
    strcpy(directory, ".");
    return name;
  }
  size_t length = static_cast<size_t>(slash - name);
  if (0 == length) {
    length = 1;  // a name in the root directory
  }
  memcpy(directory, name, length);
  directory[length] = '\0';
  return slash + 1;
}

// False when the path would not fit.
bool JoinPath(const char* directory, const char* entry, char* path) {
  size_t directoryLength = strlen(directory);
  size_t entryLength = strlen(entry);
  if (directoryLength + 1 + entryLength >= PATH_MAX) {
    return false;
  }
  memcpy(path, directory, directoryLength);
  path[directoryLength] = PATH_SEPARATOR;
  memcpy(path + directoryLength + 1, entry, entryLength + 1);
  return true;
}

bool IsDirectory(const char* name) {
  struct stat info {};
  return 0 == stat(name, &info) && S_ISDIR(info.st_mode);
}

bool SameFile(const char* a, const char* b) {
  struct stat first {};
  struct stat second {};
  return 0 == stat(a, &first) && 0 == stat(b, &second) && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// Finds a file (not a directory) whose name differs from name only in case and
// is not the file name itself reaches (a case-insensitive file system shows it
// under one name only). Of several such files the first in byte order is
// taken, so that the choice does not depend on the order of the directory.
bool FindCaseVariant(const char* name, char* found) {
  if (strlen(name) >= PATH_MAX) {
    return false;
  }
  char directory[PATH_MAX];
  const char* base = SplitName(name, directory);
  if ('\0' == *base) {
    return false;
  }
  DIR* listing = opendir(directory);
  if (nullptr == listing) {
    return false;
  }
  char best[NAME_MAX + 1] = "";
  char candidate[PATH_MAX];
  while (const dirent* entry = readdir(listing)) {
    if (0 == strcmp(entry->d_name, base) || !SameNameIgnoringCase(entry->d_name, base)) {
      continue;
    }
    if (!JoinPath(directory, entry->d_name, candidate) || SameFile(candidate, name) ||
        IsDirectory(candidate)) {
      continue;
    }
    if ('\0' == best[0] || strcmp(entry->d_name, best) < 0) {
      strcpy(best, entry->d_name);
    }
  }
  closedir(listing);
  if ('\0' == best[0]) {
    return false;
  }
  return JoinPath(directory, best, found);
}

// The entries of name's directory whose names equal name's but for letter
// case: whether name itself is there, and the first one or two others (in
// byte order) that are files of their own.
struct CaseVariants {
  bool exact;
  int others;
  char first[NAME_MAX + 1];
  char second[NAME_MAX + 1];
};

void NoteVariant(CaseVariants* variants, const char* entry) {
  ++variants->others;
  if ('\0' == variants->first[0] || strcmp(entry, variants->first) < 0) {
    strcpy(variants->second, variants->first);
    strcpy(variants->first, entry);
  } else if ('\0' == variants->second[0] || strcmp(entry, variants->second) < 0) {
    strcpy(variants->second, entry);
  }
}

bool ListCaseVariants(const char* name, char* directory, CaseVariants* variants) {
  *variants = CaseVariants{};
  if (strlen(name) >= PATH_MAX) {
    return false;
  }
  const char* base = SplitName(name, directory);
  DIR* listing = '\0' == *base ? nullptr : opendir(directory);
  if (nullptr == listing) {
    return false;
  }
  char candidate[PATH_MAX];
  while (const dirent* entry = readdir(listing)) {
    if (0 == strcmp(entry->d_name, base)) {
      variants->exact = true;
    } else if (SameNameIgnoringCase(entry->d_name, base) &&
               JoinPath(directory, entry->d_name, candidate) && !SameFile(candidate, name) &&
               !IsDirectory(candidate)) {
      NoteVariant(variants, entry->d_name);
    }
  }
  closedir(listing);
  return true;
}

// The names in directory that differ from entry only in case, in byte order,
// leaving out the file kept itself (a case-insensitive file system shows it
// under such a name) and directories, links followed.
std::vector<std::string> CaseVariantsAt(int directory, const char* entry, const struct stat& kept) {
  std::vector<std::string> variants;
  int listed = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = listed < 0 ? nullptr : fdopendir(listed);
  if (nullptr == listing) {
    if (listed >= 0) {
      close(listed);
    }
    return variants;
  }
  while (const dirent* found = readdir(listing)) {
    struct stat info {};
    bool keptOrDirectory =
        0 == fstatat(directory, found->d_name, &info, 0) &&
        (S_ISDIR(info.st_mode) || (info.st_dev == kept.st_dev && info.st_ino == kept.st_ino));
    if (0 != strcmp(found->d_name, entry) && SameNameIgnoringCase(found->d_name, entry) &&
        !keptOrDirectory) {
      variants.emplace_back(found->d_name);
    }
  }
  closedir(listing);
  std::sort(variants.begin(), variants.end());
  return variants;
}

// Removes the case variants of the file kept, entry in directory, so that one
// file of that name remains: in the directory the file was opened or made in,
// whatever its name leads to by now.
void RemoveCaseVariantsAt(int directory, const char* entry, const struct stat& kept) {
  for (const std::string& variant : CaseVariantsAt(directory, entry, kept)) {
    if (0 != unlinkat(directory, variant.c_str(), 0)) {
      return;
    }
  }
}

bool FileExists(const char* name) { return 0 == access(name, F_OK); }

// A replacement on its way: the stream writing the new file and the
// replacement it commits.
struct PendingReplacement {
  FILE* file;
  FileReplacement replacement;
};

constexpr int MAX_PENDING_REPLACEMENTS = 4;
PendingReplacement Pending[MAX_PENDING_REPLACEMENTS];

PendingReplacement* PendingFor(FILE* file) {
  for (PendingReplacement& pending : Pending) {
    if (nullptr != file && pending.file == file) {
      return &pending;
    }
  }
  return nullptr;
}

// A file that could not be opened: named when it was refused, and errno left
// as the open's (or the stream's, when the open went well), as fopen leaves it.
FILE* NotOpened(const char* name, const SafeOpenError& error) {
  SayIfRefused(name, error);
  if (0 != error.code()) {
    errno = error.code();
  }
  return nullptr;
}

// DOS overwrites a file in place under the name it already has: a script that
// left NX4XNVRM.SAV finds NX4XNVRM.SAV again. Only when no such file exists is
// the name as given made. Any further case variants are removed, so that one
// file of that name remains.
FILE* CreateDosFile(const char* name, const char* mode) {
  char variant[PATH_MAX];
  const char* target = FindDosName(name, variant);
  SafeFile opened = SafeOpen(target, OPEN_OVERWRITE, KEPT_FILE_MODE);
  struct stat kept {};
  if (opened.ok()) {
    fstat(opened.fd(), &kept);
  }
  FILE* file = StreamOf(opened.ReleaseFd(), mode);
  if (nullptr == file) {
    return NotOpened(target, opened.error());
  }
  RemoveCaseVariantsAt(opened.directory(), opened.name().c_str(), kept);
  return RecordFileOpened(file, target, mode);
}

}  // namespace

// The operator learns which file was turned away and why; the caller's own
// message says which operation could not go on.
void SayIfRefused(const char* name, const SafeOpenError& error) {
  if (error.refused()) {
    int fault = errno;
    fflush(stdout);
    fprintf(stderr, "txpflash: not using %s: %s\n", name, error.refusal().c_str());
    errno = fault;
  }
}

FILE* OpenDosFile(const char* name, const char* mode) {
  if ('w' == mode[0]) {
    return CreateDosFile(name, mode);
  }
  if ('r' == mode[0] && nullptr == strchr(mode, '+')) {
    return OpenInputFile(name, mode);
  }
  char variant[PATH_MAX];
  const char* found = FindDosName(name, variant);
  bool appends = 'a' == mode[0];
  SafeFile opened = SafeOpen(found, appends ? OPEN_APPEND : OPEN_INPUT, NEW_FILE_MODE);
  FILE* file = StreamOf(opened.ReleaseFd(), mode);
  if (nullptr == file) {
    return NotOpened(found, opened.error());
  }
  return RecordFileOpened(file, found, mode);
}

FILE* ReplaceDosFile(const char* name, const char* mode) {
  PendingReplacement* pending = nullptr;
  for (PendingReplacement& slot : Pending) {
    if (nullptr == slot.file) {
      pending = &slot;
      break;
    }
  }
  if (nullptr == pending) {
    errno = EMFILE;
    return nullptr;
  }
  char variant[PATH_MAX];
  const char* target = FindDosName(name, variant);
  pending->replacement = BeginReplacement(target, NEW_FILE_MODE);
  FILE* file = StreamOf(pending->replacement.ReleaseFd(), mode);
  if (nullptr == file) {
    pending->replacement.Abandon();
    return NotOpened(target, pending->replacement.error());
  }
  file = RecordFileOpened(file, target, mode);
  pending->file = file;
  return file;
}

int CommitDosFile(FILE** file) {
  PendingReplacement* pending = PendingFor(*file);
  if (nullptr == pending) {
    CloseDosFile(file);
    return -1;
  }
  bool written = 0 == fflush(*file) && 0 == ferror(*file);
  struct stat kept {};
  int fd = RecordedFileDescriptor(*file);
  int committed = written && 0 == fstat(fd, &kept) ? pending->replacement.Commit(fd) : -1;
  pending->replacement.Abandon();
  pending->file = nullptr;
  bool closed = 0 == fclose(*file);
  *file = nullptr;
  if (0 == committed && closed) {
    const FileReplacement& done = pending->replacement;
    RemoveCaseVariantsAt(done.directory(), done.name().c_str(), kept);
  }
  pending->replacement = FileReplacement();
  return 0 == committed && closed ? 0 : -1;
}

const char* FindDosName(const char* name, char* found) {
  if (!FileExists(name) && FindCaseVariant(name, found)) {
    return found;
  }
  return name;
}

// An input found in a directory keeps that directory in its name.
void PathOfEntry(const char* name, const char* directory, const char* entry, char* path) {
  if (nullptr == strrchr(name, PATH_SEPARATOR) || !JoinPath(directory, entry, path)) {
    snprintf(path, PATH_MAX, "%s", entry);
  }
}

bool FindInputName(const char* name, char* found, char* other) {
  snprintf(found, PATH_MAX, "%s", name);
  char directory[PATH_MAX];
  CaseVariants variants;
  if (!ListCaseVariants(name, directory, &variants)) {
    return true;
  }
  const char* candidates[2] = {};
  int count = 0;
  if (variants.exact) {
    candidates[count++] = SplitName(name, directory);
  }
  if (variants.others > 0) {
    candidates[count++] = variants.first;
  }
  if (!variants.exact && variants.others > 1) {
    candidates[count++] = variants.second;
  }
  if (0 == count) {
    return true;
  }
  PathOfEntry(name, directory, candidates[0], found);
  if (1 == count) {
    return true;
  }
  PathOfEntry(name, directory, candidates[1], other);
  return false;
}

int RemoveDosFile(const char* name) {
  if (0 == remove(name)) {
    return 0;
  }
  char variant[PATH_MAX];
  if (FindCaseVariant(name, variant)) {
    return remove(variant);
  }
  return -1;
}

// The Ctrl-Z is pushed back, so that every later read meets it again and the
// file stays ended, as it does under DOS.
int SyncDosFile(FILE* file, const char* name) {
  if (0 != fflush(file) || 0 != fsync(RecordedFileDescriptor(file))) {
    return -1;
  }
  char directory[PATH_MAX];
  if (strlen(name) >= PATH_MAX) {
    return -1;
  }
  SplitName(name, directory);
  return SyncDirectoryAt(AT_FDCWD, directory);
}

int ReadDosChar(FILE* file) {
  int c = fgetc(file);
  if (DOS_END_OF_FILE == c) {
    ungetc(c, file);
    return EOF;
  }
  if ('\r' != c) {
    return c;
  }
  int next = fgetc(file);
  if ('\n' == next) {
    return next;
  }
  if (EOF != next) {
    ungetc(next, file);
  }
  return c;
}

void CloseDosFile(FILE** file) {
  if (*file == nullptr) {
    return;
  }
  if (PendingReplacement* pending = PendingFor(*file)) {
    pending->replacement.Abandon();
    pending->file = nullptr;
  }
  fclose(*file);
  *file = nullptr;
}
