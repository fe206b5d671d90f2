/*
 * Sends a report to standard output or to a replacement file, through a stream over a block
 * buffer. Open must succeed before Stream is used, and Commit must follow the last write, because
 * it flushes the rest, checks for a write error and puts the replacement in place.
 */
#include "tools/txpflash-report/output_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <vector>

#include "base/safe_open.h"

namespace txpreport {

constexpr size_t WRITE_BLOCK = 1 << 16;

// Bytes gathered into blocks and written to the descriptor; a failed write
// is remembered and makes every later one fail.
class OutputFile::Buffer : public std::streambuf {
 public:
  explicit Buffer(int fd) : fd_(fd), block_(WRITE_BLOCK) {
    setp(block_.data(), block_.data() + block_.size());
  }
  int Descriptor() const { return fd_; }
  int Error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    // Emptying the block makes room for c, which is then stored as its first byte.
    if (0 != sync()) {
      return traits_type::eof();
    }
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  int sync() override {
    // write may take part of the bytes, so the loop goes on from where it stopped. An interrupted
    // call returns -1 and leaves from unchanged, to be tried again.
    for (char* from = pbase(); 0 == error_ && from < pptr();) {
      ssize_t written = write(fd_, from, static_cast<size_t>(pptr() - from));
      if (written < 0 && EINTR != errno) {
        error_ = errno;
      }
      from += written > 0 ? written : 0;
    }
    // Done after a failure too: the unwritten bytes are dropped and the error stays.
    setp(block_.data(), block_.data() + block_.size());
    return 0 == error_ ? 0 : -1;
  }

 private:
  int fd_;
  int error_ = 0;
  std::vector<char> block_;
};

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {}

OutputFile::~OutputFile() = default;

bool OutputFile::Open() {
  int fd = STDOUT_FILENO;
  if ("-" != path_) {
    replacement_ = BeginReplacement(path_.c_str(), NEW_FILE_MODE);
    if (!replacement_.ok()) {
      failure_ = replacement_.error().text();
      return false;
    }
    fd = replacement_.fd();
  }
  buffer_ = std::make_unique<Buffer>(fd);
  stream_ = std::make_unique<std::ostream>(buffer_.get());
  return true;
}

bool OutputFile::Commit() {
  // The last block is usually part full and still unwritten, so the error can be judged just after
  // this.
  stream_->flush();
  if (0 != buffer_->Error()) {
    failure_ = strerror(buffer_->Error());
    replacement_.Abandon();
    return false;
  }
  if ("-" != path_ && 0 != replacement_.Commit(replacement_.fd())) {
    failure_ = replacement_.error().text();
    return false;
  }
  return true;
}

}  // namespace txpreport
