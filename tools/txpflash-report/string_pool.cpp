/*
 * Keeps each distinct text once and hands out its number. Characters go into fixed blocks that
 * stay where they are, texts_ maps a number to a packed place, and slots_ is a hash table of
 * numbers. Intern compares through View and calls Store only for a new text; Grow rebuilds the
 * table alone, so numbers and views stay valid.
 */
#include "tools/txpflash-report/string_pool.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "tools/txpflash-report/log_reader.h"

namespace txpreport {
namespace {

constexpr size_t FIRST_SLOTS = 1024;

size_t Hash(std::string_view text) { return std::hash<std::string_view>()(text); }

}  // namespace

TextId StringPool::Intern(std::string_view text) {
  // Kept at most half full, so that a probe ends soon at an empty slot.
  if (2 * (texts_.size() + 1) > slots_.size()) {
    Grow();
  }
  size_t mask = slots_.size() - 1;
  // The table's size is a power of two, so the mask wraps a probe from the last slot to the first.
  for (size_t at = Hash(text) & mask;; at = (at + 1) & mask) {
    if (NO_TEXT == slots_[at]) {
      TextId id = static_cast<TextId>(texts_.size());
      texts_.push_back(Store(text));
      slots_[at] = id;
      return id;
    }
    if (View(slots_[at]) == text) {
      return slots_[at];
    }
  }
}

std::string_view StringPool::View(TextId id) const {
  if (NO_TEXT == id) {
    return {};
  }
  Place place = texts_[id];
  size_t length = place & (BLOCK_BYTES - 1);
  size_t offset = (place >> OFFSET_BITS) & (BLOCK_BYTES - 1);
  return {blocks_.empty() ? nullptr : blocks_[place >> (2 * OFFSET_BITS)].get() + offset, length};
}

StringPool::Place StringPool::Store(std::string_view text) {
  static_assert(3 * MAX_LINE_BYTES < BLOCK_BYTES);
  if (text.size() >= BLOCK_BYTES) {
    throw std::length_error("a text longer than any line");
  }
  if (blocks_.empty() || blockUsed_ + text.size() > BLOCK_BYTES) {
    // Left uninitialised: only what is written into it is ever read.
    blocks_.emplace_back(new char[BLOCK_BYTES]);
    blockUsed_ = 0;
  }
  if (!text.empty()) {  // the empty text may have no characters at all
    memcpy(blocks_.back().get() + blockUsed_, text.data(), text.size());
  }
  // Block 1, offset 5 and length 3 become 1 << 44 | 5 << 22 | 3; View takes them apart again.
  Place place = (Place{blocks_.size() - 1} << (2 * OFFSET_BITS)) |
                (Place{blockUsed_} << OFFSET_BITS) | text.size();
  blockUsed_ += text.size();
  return place;
}

void StringPool::Grow() {
  std::vector<TextId> slots(std::max(FIRST_SLOTS, 2 * slots_.size()), NO_TEXT);
  size_t mask = slots.size() - 1;
  // The stored texts all differ, so any empty slot will do without comparing.
  for (TextId id = 0; id < texts_.size(); ++id) {
    size_t at = Hash(View(id)) & mask;
    while (NO_TEXT != slots[at]) {
      at = (at + 1) & mask;
    }
    slots[at] = id;
  }
  slots_ = std::move(slots);
}

}  // namespace txpreport
