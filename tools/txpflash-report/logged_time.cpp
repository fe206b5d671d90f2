#include "tools/txpflash-report/logged_time.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace txpreport {
namespace {

constexpr int64_t MILLISECONDS = 1000;
// 10000-01-01T00:00:00Z: a later year has more digits than the form.
constexpr double YEAR_10000 = 253402300800.0;

std::string Written(int64_t milliseconds) {
  time_t seconds = static_cast<time_t>(milliseconds / MILLISECONDS);
  tm utc{};
  gmtime_r(&seconds, &utc);
  char text[80];  // room for any int the compiler cannot rule out
  snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
           utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
           static_cast<int>(milliseconds % MILLISECONDS));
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
