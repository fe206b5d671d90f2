#include "station/station_settings.h"

#include <stdlib.h>
#include <string.h>

#include <cctype>
#include <cstdio>

#include "adapter_record.h"

namespace {

int JobLimit = 1;

// A plain decimal number of at least 1; larger than the table is the whole table.
bool ReadJobCount(const char* text, int* count) {
  long value = 0;
  for (const char* digit = text; '\0' != *digit; ++digit) {
    if (!isdigit(static_cast<unsigned char>(*digit))) {
      return false;
    }
    value = value * 10 + (*digit - '0');
    if (value > MAX_ADAPTERS) {
      value = MAX_ADAPTERS;
    }
  }
  *count = static_cast<int>(value);
  return value >= 1;
}

}  // namespace

bool StationConfigure() {
  JobLimit = 1;
  const char* setting = secure_getenv("TXP_JOBS");
  if (nullptr == setting || '\0' == setting[0]) {
    return true;
  }
  if (0 == strcmp(setting, "all")) {
    JobLimit = MAX_ADAPTERS;
    return true;
  }
  if (!ReadJobCount(setting, &JobLimit)) {
    JobLimit = 1;
    fprintf(stderr, "TXP_JOBS: unknown value \"%s\" (known: a number of adapters at a time, all)\n",
            setting);
    return false;
  }
  return true;
}

int StationJobLimit() { return JobLimit; }
