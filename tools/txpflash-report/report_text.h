// The report as text for a terminal, and the escaping that keeps a log's
// values from reaching the terminal or the page as anything but text.
#pragma once

#include <ostream>
#include <string>

#include "tools/txpflash-report/station_report.h"

namespace txpreport {

// Control characters (C0, DEL and C1) as \xNN, so that a value from a log
// cannot move the cursor or clear the screen.
std::string Printable(const std::string& value);

// A value or "-" for none.
std::string OrDash(const std::optional<std::string>& value);

// A failure's code, or "(no code)" for a log that gives none.
std::string FailureName(const std::string& code);

// How the adapter's operation ended: "done", "cut" or "FAILED" and the code.
std::string ResultText(const AdapterRun& run);

void WriteTextReport(const StationReport& report, std::ostream& out);

}  // namespace txpreport
