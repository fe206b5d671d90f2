// txpflash-report on any log text: every line is an event, blank, or named as
// malformed; the text report shows no control character of the log, and the
// page holds no markup that came from it. Input: the log.
#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "tools/txpflash-report/log_reader.h"
#include "tools/txpflash-report/report_export.h"
#include "tools/txpflash-report/report_html.h"
#include "tools/txpflash-report/report_text.h"
#include "tools/txpflash-report/station_report.h"

namespace {

std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every day the log shows, so that every line reaches the tables.
  txpreport::ReportBuilder builder(txpreport::Window{"0000-01-01", ""});
  txpreport::LogReader reader;
  size_t lines = reader.ReadText(txpfuzz::AsText(data, size), 0, &builder);
  builder.AddLines(lines);
  txpreport::StationReport report = builder.Finish({"fuzz.log"});
  if (report.operations.size() + report.malformed.size() > lines) {
    txpfuzz::Finding("more operations and malformed lines than lines");
  }

  std::ostringstream text;
  txpreport::WriteTextReport(report, text);
  for (unsigned char c : text.str()) {
    if ((c < 0x20 && '\n' != c) || 0x7F == c) {
      txpfuzz::Finding("a control character in the text report");
    }
  }
  std::ostringstream exports;
  txpreport::WriteBoardsCsv(report, exports);
  txpreport::WriteOperationsCsv(report, exports);
  txpreport::WriteJsonReport(report, exports);
  std::ostringstream page;
  txpreport::WriteHtmlReport(report, page);
  // The page itself has none of these; any one would have come from the log.
  std::string lowered = Lowered(page.str());
  if (std::string::npos != lowered.find("<script") || std::string::npos != lowered.find("<img") ||
      std::string::npos != lowered.find("<iframe")) {
    txpfuzz::Finding("markup from the log in the page");
  }
  return 0;
}
