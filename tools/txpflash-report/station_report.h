// What a station's logs say, gathered into the report's tables: adapters per
// day, the last result of each serial number, serial numbers that appear
// twice, the images used, and each adapter's run for the timeline.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/txpflash-report/log_reader.h"

namespace txpreport {

enum class Result { DONE, FAILED, CUT };

// One operation on one adapter, from its begin line to its end line.
struct AdapterRun {
  std::string runId;
  std::string host;
  std::string where;
  std::string ioAddress;
  std::string operation;
  std::string time;  // its start, as logged
  std::optional<double> epochSeconds;
  double durationSeconds = 0;
  Result result = Result::CUT;
  std::string failureCode;
  std::optional<std::string> serial;  // what the NOVRAM held afterwards, else what was typed
  std::optional<std::string> serialTyped;
  std::optional<std::string> serialAfter;
  std::optional<std::string> biosVersionAfter;
  std::optional<std::string> imageSha256;
  std::vector<std::string> imageNames;
  std::string file;  // its last line's place
  size_t line = 0;
};

struct DayCounts {
  size_t begun = 0;
  size_t done = 0;
  size_t cut = 0;
  std::map<std::string, size_t> failedByCode;  // "" for a failure without a code
  size_t Failed() const;
};

// The same serial number on two adapters of one run, or typed twice.
struct DuplicateSerial {
  std::string serial;
  std::string what;          // "written to 2 adapters in run ..." or "typed 3 times"
  std::vector<size_t> runs;  // indexes into StationReport::runs
};

struct ImageUse {
  std::string sha256;
  std::vector<std::string> versions;  // the BIOS versions that adapters showed after it
  std::vector<std::string> names;     // the files it was read from
  size_t adapters = 0;
  size_t done = 0;
};

struct StationReport {
  std::vector<std::string> logs;
  size_t lines = 0;
  std::vector<MalformedLine> malformed;
  std::vector<AdapterRun> runs;           // in start order
  std::map<std::string, DayCounts> days;  // "2026-12-24", or "unknown" for a time not read
  DayCounts total;
  std::map<std::string, size_t> lastBySerial;  // indexes into runs
  std::vector<DuplicateSerial> duplicates;
  std::vector<ImageUse> images;  // most used first
};

// Pairs begin and end lines (same run id and I/O address) and fills the tables.
StationReport BuildReport(const std::vector<std::string>& logs, LogContents contents);

const char* ResultName(Result result);

// The adapter's slot, as the tables and the timeline name it: host, where
// and I/O address.
std::string AdapterName(const AdapterRun& run);

// A list as both reports show it in a cell: the values with ", " between
// them, or "-" when there are none.
std::string Joined(const std::vector<std::string>& values);

}  // namespace txpreport
