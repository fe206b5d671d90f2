#include "adapter/trace_file.h"

#include <unistd.h>

#include "common/safe_open.h"

FILE* OpenTraceFile(const char* path) {
  int fd = SafeOpen(path, OPEN_APPEND, NEW_FILE_MODE);
  if (fd < 0) {
    return nullptr;
  }
  FILE* stream = fdopen(fd, "a");
  if (stream == nullptr) {
    close(fd);
  }
  return stream;
}
