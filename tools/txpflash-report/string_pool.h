// The texts a long log repeats (stations, hosts, slots, operations, codes,
// versions, run ids shared by the operations of a run, serial numbers seen
// in several operations), each kept once and named by a small number, so
// that an operation costs a few numbers rather than a dozen strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace txpreport {

// A text of a StringPool; NO_TEXT for a value the log did not give, EMPTY_TEXT
// for the empty text, which every pool holds.
using TextId = uint32_t;
constexpr TextId NO_TEXT = UINT32_MAX;
constexpr TextId EMPTY_TEXT = 0;

class StringPool {
 public:
  StringPool() { Intern(std::string_view()); }
  StringPool(StringPool&&) = default;
  StringPool& operator=(StringPool&&) = default;
  StringPool(const StringPool&) = delete;
  StringPool& operator=(const StringPool&) = delete;

  // The same number for the same text, however often it is given.
  TextId Intern(std::string_view text);
  TextId InternOptional(const std::optional<std::string>& text) {
    return text ? Intern(*text) : NO_TEXT;
  }

  std::string_view View(TextId id) const;
  std::string String(TextId id) const { return std::string(View(id)); }
  std::optional<std::string> Optional(TextId id) const {
    return NO_TEXT == id ? std::nullopt : std::optional<std::string>(String(id));
  }
  size_t Size() const { return texts_.size(); }

 private:
  // Where a text's characters are: its block, its offset in the block and its
  // length, packed into one number. No text is longer than a block: the
  // longest is a slot's name, made of a few values of two lines.
  using Place = uint64_t;
  static constexpr unsigned OFFSET_BITS = 22;
  static constexpr size_t BLOCK_BYTES = size_t{1} << OFFSET_BITS;

  Place Store(std::string_view text);
  void Grow();

  std::vector<std::unique_ptr<char[]>> blocks_;  // BLOCK_BYTES each, filled in turn
  size_t blockUsed_ = 0;
  std::deque<Place> texts_;    // by number
  std::vector<TextId> slots_;  // open addressing: a number, or NO_TEXT
};

}  // namespace txpreport
