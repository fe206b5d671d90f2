// Files as a DOS disk holds them, on a Linux file system. DOS names have no
// case, so a disk copied from DOS may hold NVRAMFC.DEF where the program asks
// for nvramfc.def; its text files end lines in CR LF and may end in a Ctrl-Z.
#include "common/dos_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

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

void RemoveCaseVariants(const char* name) {
  char variant[PATH_MAX];
  while (FindCaseVariant(name, variant)) {
    if (0 != remove(variant)) {
      return;
    }
  }
}

bool FileExists(const char* name) { return 0 == access(name, F_OK); }

// The name under which DOS would find name: the name itself when such a file
// exists, otherwise a case variant of it (copied into variant), otherwise the
// name as given, for a file not there yet.
const char* ExistingDosName(const char* name, char* variant) {
  if (!FileExists(name) && FindCaseVariant(name, variant)) {
    return variant;
  }
  return name;
}

// A directory opens for reading on Linux and then reads as an empty file, which
// would make an empty definition file or image out of it: it is refused here,
// as DOS refuses to open one.
FILE* OpenUnlessDirectory(const char* name, const char* mode) {
  FILE* file = fopen(name, mode);
  struct stat info {};
  if (nullptr != file && 0 == fstat(fileno(file), &info) && S_ISDIR(info.st_mode)) {
    fclose(file);
    errno = EISDIR;
    return nullptr;
  }
  return file;
}

// DOS overwrites a file in place under the name it already has: a script that
// left NX4XNVRM.SAV finds NX4XNVRM.SAV again. Only when no such file exists is
// the name as given made. Any further case variants are removed, so that one
// file of that name remains.
FILE* CreateDosFile(const char* name, const char* mode) {
  char variant[PATH_MAX];
  const char* target = ExistingDosName(name, variant);
  FILE* file = fopen(target, mode);
  if (nullptr != file) {
    RemoveCaseVariants(target);
    file = RecordFileOpened(file, target, mode);
  }
  return file;
}

}  // namespace

FILE* OpenDosFile(const char* name, const char* mode) {
  if ('w' == mode[0]) {
    return CreateDosFile(name, mode);
  }
  char variant[PATH_MAX];
  const char* found = ExistingDosName(name, variant);
  FILE* file = OpenUnlessDirectory(found, mode);
  if (nullptr != file) {
    file = RecordFileOpened(file, found, mode);
  }
  return file;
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
  int directoryFd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd < 0) {
    return -1;
  }
  // A file system that cannot sync a directory (EINVAL) keeps its entries by
  // its own means.
  int synced = fsync(directoryFd);
  bool kept = 0 == synced || EINVAL == errno;
  close(directoryFd);
  return kept ? 0 : -1;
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
  if (*file != nullptr) {
    fclose(*file);
    *file = nullptr;
  }
}
