// The report as one self-contained XHTML page: the text report's tables and a
// timeline of the adapters drawn as inline SVG. No script, nothing fetched;
// every value from a log is escaped, so a log cannot add markup to the page.
#pragma once

#include <ostream>
#include <string>

#include "tools/txpflash-report/station_report.h"

namespace txpreport {

// Text for an XML text node or attribute value: the markup characters as
// entities and control characters as \xNN (XML allows none of them).
std::string XmlText(const std::string& value);

void WriteHtmlReport(const StationReport& report, std::ostream& out);

}  // namespace txpreport
