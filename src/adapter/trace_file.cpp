#include "adapter/trace_file.h"

#include "base/safe_open.h"

FILE* OpenTraceFile(const char* path, std::string* why) {
  SafeFile trace = SafeOpen(path, OPEN_APPEND, NEW_FILE_MODE);
  if (!trace.ok() && nullptr != why) {
    *why = trace.error().text();
  }
  return StreamOf(trace.ReleaseFd(), "a");
}
