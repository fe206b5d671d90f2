/*
 * Opens the trace through SafeOpen and wraps the result in an append stream.
 */
#include "adapter/trace_file.h"

#include "common/safe_open.h"

FILE* OpenTraceFile(const char* path) {
  return StreamOf(SafeOpen(path, OPEN_APPEND, NEW_FILE_MODE), "a");
}
