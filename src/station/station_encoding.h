// The fields of a message between a station and its adapters' processes:
// integers little-endian, whatever their width, each text with its length in
// front.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace station {

class Writer {
 public:
  template <typename T>
  void Put(T value) {
    auto bits = static_cast<std::make_unsigned_t<T>>(value);
    for (size_t i = 0; i < sizeof(T); ++i) {
      bytes_ += static_cast<char>((bits >> (8 * i)) & 0xFF);
    }
  }
  void PutText(const char* text) {
    size_t length = strlen(text);
    Put(static_cast<uint16_t>(length));
    bytes_.append(text, length);
  }
  std::string Take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// Takes fields off the front of the bytes. A field beyond their end or out of
// its range spoils the reader: every later field reads as zero, and the
// caller asks once, at the end, whether all of them were sound.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}

  template <typename T>
  T Take() {
    if (rest_.size() < sizeof(T)) {
      cutShort_ = true;
      rest_ = {};
      return T{};
    }
    std::make_unsigned_t<T> bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
      bits |= static_cast<decltype(bits)>(static_cast<uint8_t>(rest_[i])) << (8 * i);
    }
    rest_.remove_prefix(sizeof(T));
    return static_cast<T>(bits);
  }
  bool TakeBool() {
    uint8_t value = Take<uint8_t>();
    Check(value <= 1);
    return 1 == value;
  }
  int TakeInt(int lowest, int highest) {
    int value = Take<int32_t>();
    Check(lowest <= value && highest >= value);
    return value;
  }
  // A text must leave room for its terminating NUL and hold none of its own.
  template <size_t N>
  void TakeText(char (&text)[N]) {
    size_t length = Take<uint16_t>();
    if (rest_.size() < length) {
      cutShort_ = true;
      rest_ = {};
      length = 0;
    }
    std::string_view taken = rest_.substr(0, length);
    rest_.remove_prefix(length);
    Check(length < N && std::string_view::npos == taken.find('\0'));
    size_t kept = taken.copy(text, length < N ? length : 0);
    text[kept] = '\0';
  }
  void Check(bool sound) { outOfRange_ = outOfRange_ || !sound; }

  bool cutShort() const { return cutShort_; }
  bool outOfRange() const { return outOfRange_; }
  bool atEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
  bool cutShort_ = false;
  bool outOfRange_ = false;
};

}  // namespace station
