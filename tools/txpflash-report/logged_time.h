// An operation's start as the log gave it. Nearly every time has the one form
// txpflash writes ("2026-12-24T10:00:05.120Z"), which is kept as the
// milliseconds it names and written out again when shown; any other text
// is kept as it is, in the pool.
#pragma once

#include <cstdint>
#include <string>

#include "tools/txpflash-report/string_pool.h"

namespace txpreport {

class LoggedTime {
 public:
  LoggedTime() = default;
  static LoggedTime Of(const std::string& text, double epochSeconds, StringPool* pool);

  // The text as logged, byte for byte.
  std::string Text(const StringPool& pool) const;

 private:
  explicit LoggedTime(int64_t value) : value_(value) {}

  int64_t value_ = -1;  // milliseconds since 1970, or -1 - the TextId of the text
};

}  // namespace txpreport
