// The report for a spreadsheet or an MES: CSV with one row per board or per
// operation, and one JSON document with the days, the boards and the
// operations. The columns and keys are listed in txpflash-report(1).
#pragma once

#include <ostream>

#include "tools/txpflash-report/station_report.h"

namespace txpreport {

void WriteBoardsCsv(const StationReport& report, std::ostream& out);
void WriteOperationsCsv(const StationReport& report, std::ostream& out);
void WriteJsonReport(const StationReport& report, std::ostream& out);

// A CSV field as RFC 4180 quotes it; a value that a spreadsheet would take
// for a formula (=, +, -, @ first) is kept text by a leading apostrophe.
std::string CsvField(const std::string& value);

}  // namespace txpreport
