#include "adapter/trace_file.h"

#include "base/safe_open.h"

FILE* OpenTraceFile(const char* path) {
  return StreamOf(SafeOpen(path, OPEN_APPEND, NEW_FILE_MODE).ReleaseFd(), "a");
}
