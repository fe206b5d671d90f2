// Why an operation failed: the code the utility notes, the key the run log
// gives it and the words the run's summary shows. One row per code, at the
// code's own index, so that a code added without its row, or a row out of
// place, fails to build instead of lending another code its key. Plain data,
// for the program that writes the log and the report that reads it.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

// The values are fixed: they cross the station's pipe. A code added before
// FAILURE_CODE_COUNT counts itself, and the build then asks for its row.
enum FailureCode : int {
  FAILURE_NONE = 0,
  FAILURE_ERASE_FAILED = 1,
  FAILURE_PROGRAM_FAILED = 2,
  FAILURE_VERIFY_MISMATCH = 3,
  FAILURE_NVRAM_NEVER_READY = 4,
  FAILURE_NVRAM_INVALID = 5,
  FAILURE_NVRAM_VERIFY_FAILED = 6,
  FAILURE_FILE_MISSING = 7,
  FAILURE_FILE_REFUSED = 8,
  FAILURE_NO_SERIAL = 9,
  FAILURE_ADAPTER_GONE = 10,
  FAILURE_STOPPED = 11,
  FAILURE_PLATFORM = 12,
  FAILURE_OTHER = 13,
  FAILURE_PROCESS_DIED = 14,  // a station adapter's process ended without its result
  FAILURE_CODE_COUNT
};

// What the summary names beside the failure's words.
enum FailureDetail {
  FAILURE_SHOWS_NOTHING,
  FAILURE_SHOWS_SECTOR,   // after the words: "erase failed at sector 3"
  FAILURE_SHOWS_ADDRESS,  // after the words, as 0x%05lX: "verify mismatch at 0x1ABCD"
  FAILURE_SHOWS_FILE,     // before the words: "/st/nvramfc.def missing"
};

struct FailureKind {
  FailureCode code;
  const char* logKey;
  const char* text;  // empty: the summary says FAILED and nothing more
  FailureDetail detail;
};

inline constexpr FailureKind FAILURE_KINDS[] = {
    {FAILURE_NONE, "none", "", FAILURE_SHOWS_NOTHING},
    {FAILURE_ERASE_FAILED, "erase_failed", "erase failed at sector", FAILURE_SHOWS_SECTOR},
    {FAILURE_PROGRAM_FAILED, "program_failed", "program failed at", FAILURE_SHOWS_ADDRESS},
    {FAILURE_VERIFY_MISMATCH, "verify_mismatch", "verify mismatch at", FAILURE_SHOWS_ADDRESS},
    {FAILURE_NVRAM_NEVER_READY, "nvram_never_ready", "NOVRAM write cycle never ended",
     FAILURE_SHOWS_NOTHING},
    {FAILURE_NVRAM_INVALID, "nvram_invalid", "NOVRAM holds no valid image", FAILURE_SHOWS_NOTHING},
    {FAILURE_NVRAM_VERIFY_FAILED, "nvram_verify_failed", "NOVRAM did not keep what was written",
     FAILURE_SHOWS_NOTHING},
    {FAILURE_FILE_MISSING, "file_missing", "missing", FAILURE_SHOWS_FILE},
    {FAILURE_FILE_REFUSED, "file_refused", "refused", FAILURE_SHOWS_FILE},
    {FAILURE_NO_SERIAL, "no_serial", "no serial number entered", FAILURE_SHOWS_NOTHING},
    {FAILURE_ADAPTER_GONE, "adapter_gone", "the adapter no longer answers", FAILURE_SHOWS_NOTHING},
    {FAILURE_STOPPED, "stopped", "stopped", FAILURE_SHOWS_NOTHING},
    {FAILURE_PLATFORM, "platform", "refused by the platform", FAILURE_SHOWS_NOTHING},
    {FAILURE_OTHER, "other", "", FAILURE_SHOWS_NOTHING},
    {FAILURE_PROCESS_DIED, "process_died", "its process ended before it finished",
     FAILURE_SHOWS_NOTHING},
};

static_assert(FAILURE_CODE_COUNT == std::size(FAILURE_KINDS), "one row per failure code");

constexpr bool FailureRowsAtTheirCodes() {
  for (size_t i = 0; i < std::size(FAILURE_KINDS); ++i) {
    if (static_cast<int>(i) != FAILURE_KINDS[i].code) {
      return false;
    }
  }
  return true;
}
static_assert(FailureRowsAtTheirCodes(), "each failure's row at its code's index");

constexpr bool FailureKeysDistinct() {
  for (size_t i = 0; i < std::size(FAILURE_KINDS); ++i) {
    for (size_t j = i + 1; j < std::size(FAILURE_KINDS); ++j) {
      if (std::string_view(FAILURE_KINDS[i].logKey) == FAILURE_KINDS[j].logKey) {
        return false;
      }
    }
  }
  return true;
}
static_assert(FailureKeysDistinct(), "no two failures share a log key");

// A code from outside the table (a newer program's, a damaged record) reads as
// FAILURE_OTHER.
constexpr const FailureKind& FailureKindOf(int code) {
  return (code < 0 || code >= FAILURE_CODE_COUNT) ? FAILURE_KINDS[FAILURE_OTHER]
                                                  : FAILURE_KINDS[code];
}

// The row of a key the run log gives; null for a key no row has.
constexpr const FailureKind* FailureKindOfKey(std::string_view logKey) {
  for (const FailureKind& kind : FAILURE_KINDS) {
    if (logKey == kind.logKey) {
      return &kind;
    }
  }
  return nullptr;
}
