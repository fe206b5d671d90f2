#include "adapter/trace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "adapter/trace_format.h"
#include "base/safe_open.h"
#include "base/unique_fd.h"

namespace {

// The lines trace_format.h writes: port accesses, delays, device searches and
// configuration reads.
bool IsTraceLine(const std::string& line) {
  static const std::regex TRACE_LINE(
      "[WR] [0-9A-F]{4} [0-9A-F]{4}|D [0-9]+|"
      "F [0-9A-F]{4} [0-9A-F]{4} [0-9A-F]{4} -> [0-9A-F]+ [0-9A-F]{2} [0-9A-F]{2} [0-9A-F]{2}|"
      "C [0-9A-F]{2} [0-9A-F]{2} [0-9A-F]{4} -> [0-9A-F]+ [0-9A-F]{2} [0-9A-F]{4}");
  return std::regex_match(line, TRACE_LINE);
}

// The file is appended to only when it is new or empty, or already a trace:
// its first line is a trace line. It is read through a descriptor of its own
// on the same file, the one appended through being write-only.
bool HoldsTrace(int fd) {
  struct stat info {};
  if (0 != fstat(fd, &info) || 0 == info.st_size) {
    return true;
  }
  char self[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  txp::UniqueFd reader(open(self, O_RDONLY | O_CLOEXEC));
  struct stat read {};
  if (!reader.valid() || 0 != fstat(reader.get(), &read) || read.st_ino != info.st_ino ||
      read.st_dev != info.st_dev) {
    return false;
  }
  char head[TRACE_LINE_MAX + 1];
  ssize_t length = pread(reader.get(), head, sizeof head, 0);
  std::string text(head, length > 0 ? static_cast<size_t>(length) : 0);
  size_t end = text.find('\n');
  return std::string::npos != end && IsTraceLine(text.substr(0, end));
}

}  // namespace

FILE* OpenTraceFile(const char* path, std::string* why) {
  SafeFile trace = SafeOpen(path, OPEN_APPEND, NEW_FILE_MODE);
  if (!trace.ok()) {
    if (nullptr != why) {
      *why = trace.error().text();
    }
    return nullptr;
  }
  if (!HoldsTrace(trace.fd())) {
    if (nullptr != why) {
      *why = "it holds something other than a trace (its first line is no trace line)";
    }
    return nullptr;
  }
  return StreamOf(trace.ReleaseFd(), "a");
}
