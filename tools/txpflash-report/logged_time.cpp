#include "tools/txpflash-report/logged_time.h"

#include <cmath>
#include <ctime>

namespace txpreport {
namespace {

constexpr int64_t MILLISECONDS = 1000;
// 10000-01-01T00:00:00Z: a later year has more digits than the form.
constexpr double YEAR_10000 = 253402300800.0;

// count decimal digits of value at at, with leading zeros.
void PutDigits(int value, int count, char* at) {
  for (int i = count - 1; i >= 0; --i, value /= 10) {
    at[i] = static_cast<char>('0' + value % 10);
  }
}

// "2026-12-24T10:00:05.120Z", for a time from 1970 to 9999; made by hand
// because a year's times are written several times each.
std::string Written(int64_t milliseconds) {
  time_t seconds = static_cast<time_t>(milliseconds / MILLISECONDS);
  tm utc{};
  gmtime_r(&seconds, &utc);
  std::string text = "0000-00-00T00:00:00.000Z";
  PutDigits(utc.tm_year + 1900, 4, &text[0]);
  PutDigits(utc.tm_mon + 1, 2, &text[5]);
  PutDigits(utc.tm_mday, 2, &text[8]);
  PutDigits(utc.tm_hour, 2, &text[11]);
  PutDigits(utc.tm_min, 2, &text[14]);
  PutDigits(utc.tm_sec, 2, &text[17]);
  PutDigits(static_cast<int>(milliseconds % MILLISECONDS), 3, &text[20]);
  return text;
}

}  // namespace

LoggedTime LoggedTime::Of(const std::string& text, double epochSeconds, StringPool* pool) {
  double milliseconds = std::round(epochSeconds * MILLISECONDS);
  if (milliseconds >= 0 && milliseconds < YEAR_10000 * MILLISECONDS) {
    auto number = static_cast<int64_t>(milliseconds);
    // Kept as a number only when that gives the very text back.
    if (Written(number) == text) {
      return LoggedTime(number);
    }
  }
  return LoggedTime(-1 - static_cast<int64_t>(pool->Intern(text)));
}

std::string LoggedTime::Text(const StringPool& pool) const {
  return value_ >= 0 ? Written(value_) : pool.String(static_cast<TextId>(-1 - value_));
}

}  // namespace txpreport
