// A chip's non-volatile cells: a file mapped into memory, so that every change
// the chip makes is in the file at once, even if the process is killed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace txpsim {

class ChipFile {
 public:
  // Maps path, which must hold exactly size bytes; a file that does not exist is
  // created erased (every byte 0xFF). Throws std::runtime_error naming the file.
  ChipFile(const std::filesystem::path& path, size_t size);
  ~ChipFile();
  ChipFile(const ChipFile&) = delete;
  ChipFile& operator=(const ChipFile&) = delete;

  std::span<uint8_t> cells() { return {data_, size_}; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace txpsim
