// The report as text for a terminal, and the escaping that keeps a log's
// values from reaching the terminal as anything but text.
#pragma once

#include <ostream>
#include <string>

#include "tools/txpflash-report/station_report.h"

namespace txpreport {

// Control characters (C0, DEL and C1) as \xNN, so that a value from a log
// cannot move the cursor or clear the screen.
std::string Printable(const std::string& value);

void WriteTextReport(const StationReport& report, std::ostream& out);

}  // namespace txpreport
