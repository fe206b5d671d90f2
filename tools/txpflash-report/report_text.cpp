#include "tools/txpflash-report/report_text.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "tools/txpflash-report/report_tables.h"

namespace txpreport {
namespace {

using Line = std::vector<std::string>;

Line Shown(const Row& cells) {
  Line line;
  for (const Cell& cell : cells) {
    line.push_back(Printable(cell.text));
  }
  return line;
}

// Columns padded to their widest cell, two spaces apart; the columns that hold
// numbers (as the first row of cells says) are right-aligned.
void WriteLine(const Line& row, const std::vector<size_t>& widths, const Row& kinds,
               std::ostream& out) {
  std::string line = "  ";
  for (size_t i = 0; i < row.size(); ++i) {
    std::string pad(widths[i] - row[i].size(), ' ');
    bool number = i < kinds.size() && "number" == kinds[i].style;
    line += number ? pad + row[i] : row[i] + (i + 1 < row.size() ? pad : "");
    line += i + 1 < row.size() ? "  " : "";
  }
  out << line << "\n";
}

void Widen(const Line& row, std::vector<size_t>* widths) {
  widths->resize(std::max(widths->size(), row.size()));
  for (size_t i = 0; i < row.size(); ++i) {
    (*widths)[i] = std::max((*widths)[i], row[i].size());
  }
}

// The rows are made twice, once to measure the columns and once to write
// them, rather than kept.
void WriteSection(const Table& table, std::ostream& out) {
  if (0 == table.rows && table.empty.empty()) {
    return;
  }
  out << "\n" << table.title << "\n";
  if (0 == table.rows) {
    out << "  " << table.empty << "\n";
    return;
  }
  std::vector<size_t> widths;
  Widen(table.header, &widths);
  for (size_t at = 0; at < table.rows; ++at) {
    Widen(Shown(table.row(at)), &widths);
  }
  const Row kinds = table.row(0);
  WriteLine(table.header, widths, kinds, out);
  for (size_t at = 0; at < table.rows; ++at) {
    WriteLine(Shown(table.row(at)), widths, kinds, out);
  }
}

// Five characters hold the backslash, the x, two digits and the closing null. The parameter is
// unsigned because a negative char would be widened to eight digits and cut short.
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

void WriteTextReport(const StationReport& report, std::ostream& out) {
  out << "txpflash-report: " << Printable(ReportHeadline(report)) << "\n";
  for (const Table& table : ReportTables(report)) {
    WriteSection(table, out);
  }
}

}  // namespace txpreport
