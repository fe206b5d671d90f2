#include "tools/txpflash-report/report_text.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace txpreport {
namespace {

using Row = std::vector<std::string>;

// Columns padded to their widest cell, two spaces apart; the first numeric
// columns (from firstNumber on) are right-aligned.
void WriteTable(std::ostream& out, const std::vector<Row>& rows, size_t firstNumber = 99) {
  std::vector<size_t> widths;
  for (const Row& row : rows) {
    widths.resize(std::max(widths.size(), row.size()));
    for (size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], row[i].size());
    }
  }
  for (const Row& row : rows) {
    std::string line = "  ";
    for (size_t i = 0; i < row.size(); ++i) {
      std::string pad(widths[i] - row[i].size(), ' ');
      line += i >= firstNumber ? pad + row[i] : row[i] + (i + 1 < row.size() ? pad : "");
      line += i + 1 < row.size() ? "  " : "";
    }
    out << line << "\n";
  }
}

void WriteDays(const StationReport& report, std::ostream& out) {
  out << "\nAdapters by day\n";
  std::vector<Row> rows = {{"day", "begun", "done", "failed", "cut"}};
  auto add = [&rows](const std::string& day, const DayCounts& counts) {
    rows.push_back({day, std::to_string(counts.begun), std::to_string(counts.done),
                    std::to_string(counts.Failed()), std::to_string(counts.cut)});
  };
  for (const auto& [day, counts] : report.days) {
    add(day, counts);
  }
  add("total", report.total);
  WriteTable(out, rows, 1);
  if (report.total.failedByCode.empty()) {
    return;
  }
  out << "\nFailures by code\n";
  rows = {{"day", "code", "count"}};
  for (const auto& [day, counts] : report.days) {
    for (const auto& [code, count] : counts.failedByCode) {
      rows.push_back({day, Printable(FailureName(code)), std::to_string(count)});
    }
  }
  for (const auto& [code, count] : report.total.failedByCode) {
    rows.push_back({"total", Printable(FailureName(code)), std::to_string(count)});
  }
  WriteTable(out, rows, 2);
}

void WriteSerials(const StationReport& report, std::ostream& out) {
  out << "\nSerial numbers, each with its last result\n";
  if (report.lastBySerial.empty()) {
    out << "  none\n";
    return;
  }
  std::vector<Row> rows = {{"serial", "result", "time", "where", "io", "image sha256"}};
  for (const auto& [serial, index] : report.lastBySerial) {
    const AdapterRun& run = report.runs[index];
    rows.push_back({Printable(serial), Printable(ResultText(run)), Printable(run.time),
                    Printable(run.where), Printable(run.ioAddress),
                    Printable(OrDash(run.imageSha256))});
  }
  WriteTable(out, rows);
}

void WriteCut(const StationReport& report, std::ostream& out) {
  std::vector<Row> rows = {{"time", "host", "where", "io", "operation", "run", "begin line"}};
  for (const AdapterRun& run : report.runs) {
    if (Result::CUT == run.result) {
      rows.push_back({Printable(run.time), Printable(run.host), Printable(run.where),
                      Printable(run.ioAddress), Printable(run.operation), Printable(run.runId),
                      Printable(run.file) + ":" + std::to_string(run.line)});
    }
  }
  if (rows.size() > 1) {
    out << "\nCut: begun, never ended (power cut or killed)\n";
    WriteTable(out, rows);
  }
}

void WriteDuplicates(const StationReport& report, std::ostream& out) {
  if (report.duplicates.empty()) {
    return;
  }
  out << "\nSerial numbers seen twice\n";
  for (const DuplicateSerial& duplicate : report.duplicates) {
    out << "  " << Printable(duplicate.serial) << ": " << Printable(duplicate.what) << "\n";
    std::vector<Row> rows;
    for (size_t index : duplicate.runs) {
      const AdapterRun& run = report.runs[index];
      rows.push_back({"  ", Printable(run.time), Printable(run.where), Printable(run.ioAddress),
                      Printable(ResultText(run))});
    }
    WriteTable(out, rows);
  }
}

void WriteImages(const StationReport& report, std::ostream& out) {
  out << "\nImages programmed\n";
  if (report.images.empty()) {
    out << "  none\n";
    return;
  }
  std::vector<Row> rows = {{"sha256", "version", "adapters", "done", "files"}};
  for (const ImageUse& image : report.images) {
    rows.push_back({Printable(image.sha256), Printable(Joined(image.versions)),
                    std::to_string(image.adapters), std::to_string(image.done),
                    Printable(Joined(image.names))});
  }
  WriteTable(out, rows);
}

std::string Hex(unsigned char byte) {
  char escaped[5];
  snprintf(escaped, sizeof escaped, "\\x%02X", byte);
  return escaped;
}

}  // namespace

// The bidirectional embeddings and overrides (U+202A to U+202E) and isolates
// (U+2066 to U+2069) reorder what a terminal shows after them, so a value
// could look like another: each is three UTF-8 bytes, E2 80 AA-AE or E2 81 A6-A9.
bool IsBidiControl(const std::string& value, size_t at) {
  if (at + 2 >= value.size() || '\xE2' != value[at]) {
    return false;
  }
  unsigned char second = static_cast<unsigned char>(value[at + 1]);
  unsigned char third = static_cast<unsigned char>(value[at + 2]);
  return (0x80 == second && third >= 0xAA && third <= 0xAE) ||
         (0x81 == second && third >= 0xA6 && third <= 0xA9);
}

std::string Printable(const std::string& value) {
  std::string shown;
  for (size_t at = 0; at < value.size(); ++at) {
    unsigned char c = static_cast<unsigned char>(value[at]);
    // C1 controls (U+0080 to U+009F) start escape sequences on some terminals too.
    bool c1 = 0xC2 == c && at + 1 < value.size() && (value[at + 1] & 0xE0) == 0x80;
    size_t escaped = IsBidiControl(value, at) ? 3 : (c1 ? 2 : 1);
    if (c < 0x20 || 0x7F == c || escaped > 1) {
      for (size_t end = at + escaped; at < end; ++at) {
        shown += Hex(static_cast<unsigned char>(value[at]));
      }
      --at;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

std::string OrDash(const std::optional<std::string>& value) { return value ? *value : "-"; }

std::string FailureName(const std::string& code) { return code.empty() ? "(no code)" : code; }

std::string ResultText(const AdapterRun& run) {
  return Result::FAILED == run.result ? "FAILED " + FailureName(run.failureCode)
                                      : ResultName(run.result);
}

void WriteTextReport(const StationReport& report, std::ostream& out) {
  out << "txpflash-report: " << report.logs.size()
      << (1 == report.logs.size() ? " log, " : " logs, ") << report.lines
      << (1 == report.lines ? " line, " : " lines, ") << report.malformed.size() << " malformed\n";
  for (const MalformedLine& bad : report.malformed) {
    out << "  " << Printable(bad.file) << ":" << bad.line << ": " << bad.reason << "\n";
  }
  WriteDays(report, out);
  WriteSerials(report, out);
  WriteCut(report, out);
  WriteDuplicates(report, out);
  WriteImages(report, out);
}

}  // namespace txpreport
