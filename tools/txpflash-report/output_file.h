// A file the report writes: made beside the one it replaces and renamed over
// it once whole, so that a reader never finds half a page; never written
// through a symbolic link, a FIFO or a file of another user (the safe open of
// the utility's own files); mode 0644 at most.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "base/safe_open.h"

namespace txpreport {

class OutputFile {
 public:
  // "-" is standard output, written as it comes.
  explicit OutputFile(std::string path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False, with the reason in Failure(), when the file cannot be made.
  bool Open();
  std::ostream& Stream() { return *stream_; }
  // The file takes its name's place; false, with the reason, when it could not.
  bool Commit();
  const std::string& Failure() const { return failure_; }
  const std::string& Path() const { return path_; }

 private:
  class Buffer;
  std::string path_;
  std::string failure_;
  std::unique_ptr<Buffer> buffer_;
  std::unique_ptr<std::ostream> stream_;
  FileReplacement replacement_;
};

}  // namespace txpreport
