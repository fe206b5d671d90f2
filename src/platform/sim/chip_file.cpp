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

namespace txpsim {
namespace {

[[noreturn]] void Fail(const std::filesystem::path& path, const std::string& fault) {
  throw std::runtime_error(path.string() + ": " + fault);
}

void CreateErased(const std::filesystem::path& path, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    Fail(path, std::string("cannot create: ") + strerror(errno));
  }
  std::vector<uint8_t> erased(size, 0xFF);
  bool written = write(fd, erased.data(), size) == static_cast<ssize_t>(size);
  close(fd);
  if (!written) {
    Fail(path, "cannot write the erased contents");
  }
}

}  // namespace

ChipFile::ChipFile(const std::filesystem::path& path, size_t size) : size_(size) {
  if (!std::filesystem::exists(path)) {
    CreateErased(path, size);
  }
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    Fail(path, std::string("cannot open: ") + strerror(errno));
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    Fail(path, "is not a regular file");
  }
  if (static_cast<size_t>(info.st_size) != size) {
    close(fd);
    Fail(path, "is " + std::to_string(info.st_size) + " bytes, must be " + std::to_string(size));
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
