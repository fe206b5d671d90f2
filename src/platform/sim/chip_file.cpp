#include "platform/sim/chip_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/safe_open.h"

namespace txpsim {
namespace {

[[noreturn]] void Fail(const std::filesystem::path& path, const std::string& fault) {
  throw std::runtime_error(path.string() + ": " + fault);
}

[[noreturn]] void FailToOpen(const std::filesystem::path& path, const char* what,
                            const SafeFile& file) {
  Fail(path, std::string(what) + ": " + file.error().text());
}

void CreateErased(const std::filesystem::path& path, size_t size) {
  SafeFile created = SafeOpen(path.c_str(), OPEN_CREATE_NEW, NEW_FILE_MODE);
  if (!created.ok()) {
    FailToOpen(path, "cannot create", created);
  }
  std::vector<uint8_t> erased(size, 0xFF);
  if (write(created.fd(), erased.data(), size) != static_cast<ssize_t>(size)) {
    Fail(path, "cannot write the erased contents");
  }
}

}  // namespace

// The chip's cells live in the machine directory, which its owner may share:
// the file is the machine owner's own regular file, never one reached through
// a link.
ChipFile::ChipFile(const std::filesystem::path& path, size_t size) : size_(size) {
  SafeFile opened = SafeOpen(path.c_str(), OPEN_READ_WRITE, NEW_FILE_MODE);
  if (!opened.ok() && ENOENT == opened.error().code()) {
    CreateErased(path, size);
    opened = SafeOpen(path.c_str(), OPEN_READ_WRITE, NEW_FILE_MODE);
  }
  if (!opened.ok()) {
    FailToOpen(path, "cannot open", opened);
  }
  int fd = opened.ReleaseFd();
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    close(fd);
    Fail(path, std::string("cannot open: ") + strerror(errno));
  }
  if (static_cast<size_t>(info.st_size) != size) {
    close(fd);
    Fail(path, "is " + std::to_string(info.st_size) + " bytes, must be " + std::to_string(size));
  }
  // A sparse file's blocks are only found when a chip first writes a cell; on a
  // full disk the mapped write would then end the program with SIGBUS.
  if (0 != fallocate(fd, 0, 0, static_cast<off_t>(size)) && EOPNOTSUPP != errno) {
    std::string fault = strerror(errno);
    close(fd);
    Fail(path, "cannot reserve its blocks: " + fault);
  }
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (MAP_FAILED == mapped) {
    Fail(path, std::string("cannot map: ") + strerror(errno));
  }
  data_ = static_cast<uint8_t*>(mapped);
}

ChipFile::~ChipFile() {
  if (data_ != nullptr) {
    munmap(data_, size_);
  }
}

}  // namespace txpsim
