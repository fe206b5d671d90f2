// The report's tables, built once and drawn by the text report and the HTML
// page alike: the boards that need attention, the days, the boards, the
// serial numbers on two boards, the images and the malformed lines.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/txpflash-report/station_report.h"

namespace txpreport {

struct Cell {
  std::string text;
  std::string style;  // "done", "failed", "cut", "number" or empty
};

using Row = std::vector<Cell>;

// The rows are made one at a time as they are drawn, so that a year's boards
// never stand in memory as cells.
struct Table {
  std::string id;  // the HTML element's id
  std::string title;
  std::vector<std::string> header;
  size_t rows = 0;
  std::function<Row(size_t)> row;  // the row at an index below rows
  std::string empty;  // said instead of the table when it has no row; no title when empty too
};

// In the order both reports show them.
std::vector<Table> ReportTables(const StationReport& report);

// The report's first line: the logs read, the days covered, the stations.
std::string ReportHeadline(const StationReport& report);

// How the board's last attempt ended: "done", "cut" or "FAILED" and the code.
std::string BoardResult(const StationReport& report, const Board& board);

// The NOVRAM's serial number before the board's first operation, and after its last.
std::optional<std::string> SerialBefore(const StationReport& report, const Board& board);
std::optional<std::string> SerialAfter(const StationReport& report, const Board& board);

// A value or "-" for none.
std::string OrDash(const std::optional<std::string>& value);

// "yes", "no" or "-".
std::string YesNo(const std::optional<bool>& value);

}  // namespace txpreport
