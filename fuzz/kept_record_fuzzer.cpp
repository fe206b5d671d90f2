// The line after a kept image, as a later run reads it before it programs or
// updates an adapter: any bytes are a record or none, never undefined
// behaviour, and a record is exactly the line it formats to, so no two lines
// stand for one adapter and image.
// Input: the bytes after the image's 131,072.
#include <cstring>

#include "flash/kept_image_record.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KeptImageRecord record{};
  if (!ParseKeptRecord(data, size, &record)) {
    return 0;
  }
  char line[KEPT_RECORD_LENGTH + 1];
  FormatKeptRecord(record, line);
  if (size != KEPT_RECORD_LENGTH || 0 != memcmp(line, data, size)) {
    txpfuzz::Finding("a record read from a line formats to other bytes");
  }
  return 0;
}
