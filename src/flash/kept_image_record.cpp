// The line is parsed loosely and then written again from what was parsed: only
// a line that comes out byte for byte the same is a record, so every field has
// one spelling and nothing after or inside it is taken on trust.
#include "flash/kept_image_record.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/approved_digests.h"
#include "flash/flash_chip.h"

namespace {

constexpr char RECORD_FORMAT[] =
    "txpflash kept image 1: pci %02x:%02x.%x, i/o %04x, generation %d, %s, sha-256 %s\n";
constexpr char PATCHED[] = "patched";
constexpr char COPIED[] = "copied ";  // as long as PATCHED, so that every line has one length

int GenerationNumber(uint16_t generation) { return GENERATION_2 == generation ? 2 : 1; }

}  // namespace

KeptImageRecord MakeKeptRecord(const AdapterRecord& adapter, const uint8_t* image, bool patched) {
  KeptImageRecord record{adapter, patched, ""};
  std::string digest = Sha256Hex(reinterpret_cast<const char*>(image), FLASH_LENGTH);
  snprintf(record.sha256, sizeof record.sha256, "%s", digest.c_str());
  return record;
}

void FormatKeptRecord(const KeptImageRecord& record, char (&line)[KEPT_RECORD_LENGTH + 1]) {
  const AdapterRecord& adapter = record.adapter;
  snprintf(line, sizeof line, RECORD_FORMAT, adapter.busNumber, adapter.deviceFunction >> 3,
           adapter.deviceFunction & 7, adapter.ioBase, GenerationNumber(adapter.generation),
           record.patched ? PATCHED : COPIED, record.sha256);
}

bool ParseKeptRecord(const uint8_t* bytes, size_t length, KeptImageRecord* record) {
  if (KEPT_RECORD_LENGTH != length) {
    return false;
  }
  char text[KEPT_RECORD_LENGTH + 1];
  memcpy(text, bytes, length);
  text[length] = '\0';
  unsigned bus = 0, device = 0, function = 0, ioBase = 0;
  int generation = 0;
  char state[8] = "";
  char digest[KEPT_DIGEST_SIZE] = "";
  int fields = sscanf(text,
                      "txpflash kept image 1: pci %2x:%2x.%1x, i/o %4x, generation %1d, %7[a-z "
                      "], sha-256 %64[0-9a-f]",
                      &bus, &device, &function, &ioBase, &generation, state, digest);
  if (7 != fields || device > 31 || (1 != generation && 2 != generation)) {
    return false;
  }
  KeptImageRecord parsed{};
  parsed.adapter = {static_cast<uint8_t>(bus), static_cast<uint8_t>(device << 3 | function),
                    static_cast<uint16_t>(ioBase), 2 == generation ? GENERATION_2 : GENERATION_1};
  parsed.patched = 0 == strcmp(state, PATCHED);
  snprintf(parsed.sha256, sizeof parsed.sha256, "%s", digest);
  // A NUL inside the bytes ends the text sscanf sees; the line formatted
  // again is then shorter than the bytes, and is compared as long as they are.
  char again[KEPT_RECORD_LENGTH + 1];
  FormatKeptRecord(parsed, again);
  if (KEPT_RECORD_LENGTH != strlen(again) || 0 != memcmp(again, bytes, KEPT_RECORD_LENGTH)) {
    return false;
  }
  *record = parsed;
  return true;
}

bool KeptRecordMatches(const KeptImageRecord& record, const uint8_t* image) {
  return Sha256Hex(reinterpret_cast<const char*>(image), FLASH_LENGTH) == record.sha256;
}

bool KeptImageBelongsTo(const KeptImageRecord& record, const AdapterRecord& adapter) {
  return record.adapter.busNumber == adapter.busNumber &&
         record.adapter.deviceFunction == adapter.deviceFunction &&
         record.adapter.generation == adapter.generation;
}

void DescribeAdapter(const AdapterRecord& adapter, char (&text)[KEPT_TEXT_SIZE]) {
  snprintf(text, sizeof text, "the adapter at I/O %04X (PCI %02x:%02x.%x, generation %d)",
           adapter.ioBase, adapter.busNumber, adapter.deviceFunction >> 3,
           adapter.deviceFunction & 7, GenerationNumber(adapter.generation));
}
