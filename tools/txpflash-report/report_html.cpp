/*
 * Writes a finished StationReport as one XHTML page of tables with an SVG timeline at its end.
 * WriteHtmlReport prints the head, calls one writer per section and closes the page; the table
 * writers turn their part of the report into rows of Cell, which WriteTable prints through Tag.
 * Serial numbers and duplicates refer to adapters by index into report.runs, so that list must
 * stay as it was when the indexes were made. Text from the logs is kept unescaped until it is
 * written and goes through XmlText exactly once, in Tag or in the timeline.
 */
#include "tools/txpflash-report/report_html.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "tools/txpflash-report/report_text.h"

namespace txpreport {
namespace {

// The page is XML, so elements without content, such as meta, have to be closed. The policy
// forbids scripts and loading anything, and allows just the inline style below. html and body stay
// open here; WriteHtmlReport closes them.
constexpr const char* PAGE_HEAD = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" lang="en">
<head>
<meta charset="UTF-8"/>
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'"/>
<title>txpflash station report</title>
<style>
body { font-family: sans-serif; margin: 2em; }
table { border-collapse: collapse; margin-bottom: 1.5em; }
th, td { border: 1px solid #bbb; padding: 0.2em 0.6em; text-align: left; }
td.number { text-align: right; }
.done { color: #1b5e20; } .failed { color: #b71c1c; font-weight: bold; } .cut { color: #e65100; }
code { font-size: 0.9em; }
</style>
</head>
<body>
<h1>txpflash station report</h1>
)";

constexpr const char* DONE_COLOUR = "#2e7d32";
constexpr const char* FAILED_COLOUR = "#c62828";
constexpr const char* CUT_COLOUR = "#ef6c00";
// Widths and heights are SVG pixels. Labels take x from 0 to 300 and bars start between 300 and
// 1000.
constexpr int LABEL_WIDTH = 300;
constexpr int PLOT_WIDTH = 700;
constexpr int LANE_HEIGHT = 16;

// text is held unescaped, since Tag escapes it; escaping it earlier would show entities such as
// &amp; to the reader. An empty cssClass means no class attribute.
struct Cell {
  std::string text;
  std::string cssClass;
};

// Only text is escaped. name and cssClass go out as they are, so they must come from this code and
// not from a log.
std::string Tag(const std::string& name, const std::string& text,
                const std::string& cssClass = "") {
  std::string open =
      cssClass.empty() ? "<" + name + ">" : "<" + name + " class=\"" + cssClass + "\">";
  return open + XmlText(text) + "</" + name + ">";
}

// Nothing compares the number of cells in a row with the header, so a column added to one has to
// be added to the other.
void WriteTable(std::ostream& out, const std::vector<std::string>& header,
                const std::vector<std::vector<Cell>>& rows) {
  out << "<table>\n<thead><tr>";
  for (const std::string& name : header) {
    out << Tag("th", name);
  }
  out << "</tr></thead>\n<tbody>\n";
  for (const auto& row : rows) {
    out << "<tr>";
    for (const Cell& cell : row) {
      out << Tag("td", cell.text, cell.cssClass);
    }
    out << "</tr>\n";
  }
  out << "</tbody>\n</table>\n";
}

Cell Number(size_t value) { return {std::to_string(value), "number"}; }

// These names have to match the classes in the style of PAGE_HEAD. A result that is neither DONE
// nor FAILED is shown as cut.
const char* ResultClass(Result result) {
  return Result::DONE == result ? "done" : Result::FAILED == result ? "failed" : "cut";
}

Cell ResultCell(const AdapterRun& run) { return {ResultText(run), ResultClass(run.result)}; }

void WriteMalformed(const StationReport& report, std::ostream& out) {
  out << "<p>"
      << XmlText(std::to_string(report.logs.size()) + " log(s), " + std::to_string(report.lines) +
                 " line(s), " + std::to_string(report.malformed.size()) + " malformed")
      << "</p>\n<ul>\n";
  for (const std::string& log : report.logs) {
    out << "<li>" << Tag("code", log) << "</li>\n";
  }
  out << "</ul>\n";
  // The summary and the list of logs are always written; the table appears just when there is
  // something to name.
  if (report.malformed.empty()) {
    return;
  }
  out << "<h2>Malformed lines</h2>\n";
  std::vector<std::vector<Cell>> rows;
  for (const MalformedLine& bad : report.malformed) {
    rows.push_back({{bad.file + ":" + std::to_string(bad.line), ""}, {bad.reason, ""}});
  }
  WriteTable(out, {"line", "why"}, rows);
}

void WriteDays(const StationReport& report, std::ostream& out) {
  out << "<h2>Adapters by day</h2>\n";
  std::vector<std::vector<Cell>> rows;
  std::vector<std::vector<Cell>> failures;
  // Fills both tables in one pass, so the failures follow the same order of days as the counts. A
  // day with two failure codes gives one row of counts and two rows of failures.
  auto add = [&](const std::string& day, const DayCounts& counts) {
    rows.push_back({{day, ""},
                    Number(counts.begun),
                    Number(counts.done),
                    Number(counts.Failed()),
                    Number(counts.cut)});
    for (const auto& [code, count] : counts.failedByCode) {
      failures.push_back({{day, ""}, {FailureName(code), "failed"}, Number(count)});
    }
  };
  for (const auto& [day, counts] : report.days) {
    add(day, counts);
  }
  // Added after the days so that the totals form the last rows of both tables.
  add("total", report.total);
  WriteTable(out, {"day", "begun", "done", "failed", "cut"}, rows);
  if (!failures.empty()) {
    out << "<h2>Failures by code</h2>\n";
    WriteTable(out, {"day", "code", "count"}, failures);
  }
}

void WriteSerials(const StationReport& report, std::ostream& out) {
  out << "<h2>Serial numbers, each with its last result</h2>\n";
  std::vector<std::vector<Cell>> rows;
  for (const auto& [serial, index] : report.lastBySerial) {
    const AdapterRun& run = report.runs[index];
    rows.push_back({{serial, ""},
                    ResultCell(run),
                    {run.time, ""},
                    {run.where, ""},
                    {run.ioAddress, ""},
                    {OrDash(run.imageSha256), ""}});
  }
  WriteTable(out, {"serial", "result", "time", "where", "io", "image sha256"}, rows);
}

void WriteCut(const StationReport& report, std::ostream& out) {
  std::vector<std::vector<Cell>> rows;
  // Cut adapters have no list of their own in the report, so they are picked out of all runs. The
  // rows are gathered first because the heading is written only if there are any.
  for (const AdapterRun& run : report.runs) {
    if (Result::CUT == run.result) {
      rows.push_back({{run.time, ""},
                      {run.host, ""},
                      {run.where, ""},
                      {run.ioAddress, ""},
                      {run.operation, ""},
                      {run.runId, ""},
                      {run.file + ":" + std::to_string(run.line), ""}});
    }
  }
  if (!rows.empty()) {
    out << "<h2>Cut: begun, never ended</h2>\n";
    WriteTable(out, {"time", "host", "where", "io", "operation", "run", "begin line"}, rows);
  }
}

void WriteDuplicates(const StationReport& report, std::ostream& out) {
  if (report.duplicates.empty()) {
    return;
  }
  out << "<h2>Serial numbers seen twice</h2>\n";
  std::vector<std::vector<Cell>> rows;
  for (const DuplicateSerial& duplicate : report.duplicates) {
    // One row per adapter, with the serial number repeated. A number found in two ways has two
    // entries, so the same adapter can appear twice with a different text under "seen".
    for (size_t index : duplicate.runs) {
      const AdapterRun& run = report.runs[index];
      rows.push_back({{duplicate.serial, ""},
                      {duplicate.what, ""},
                      {run.time, ""},
                      {run.where, ""},
                      {run.ioAddress, ""},
                      ResultCell(run)});
    }
  }
  WriteTable(out, {"serial", "seen", "time", "where", "io", "result"}, rows);
}

void WriteImages(const StationReport& report, std::ostream& out) {
  out << "<h2>Images programmed</h2>\n";
  std::vector<std::vector<Cell>> rows;
  for (const ImageUse& image : report.images) {
    rows.push_back({{image.sha256, ""},
                    {Joined(image.versions), ""},
                    Number(image.adapters),
                    Number(image.done),
                    {Joined(image.names), ""}});
  }
  WriteTable(out, {"sha256", "version", "adapters", "done", "files"}, rows);
}

// A bar's place and size, in the page's pixels.
std::string Rectangle(double x, double y, double width, double height) {
  // The tag is left open and ends in a space, so that the caller can add the fill and close it.
  // snprintf cuts a longer text off at the size of the buffer.
  char text[160];
  snprintf(text, sizeof text, "<rect x=\"%.1f\" y=\"%.0f\" width=\"%.1f\" height=\"%.0f\" ", x, y,
           width, height);
  return text;
}

// One lane per adapter slot (host, where, I/O address), a bar per operation
// from its start for its duration, coloured by its result.
void WriteTimeline(const StationReport& report, std::ostream& out) {
  out << "<h2>Timeline</h2>\n";
  // The map is sorted by name, which decides the order of the lanes. Numbers are given after all
  // names are in, as a later name may sort before an earlier one.
  std::map<std::string, int> lanes;
  double first = 0, last = 0;
  bool any = false;
  for (const AdapterRun& run : report.runs) {
    if (!run.epochSeconds) {
      continue;
    }
    lanes.emplace(AdapterName(run), 0);
    // The first readable time sets the start outright; a minimum taken with the initial 0 would
    // stretch the axis back to 1970.
    first = any ? std::min(first, *run.epochSeconds) : *run.epochSeconds;
    // The end takes in the duration, so the longest bar still fits the plot.
    last = std::max(any ? last : *run.epochSeconds, *run.epochSeconds + run.durationSeconds);
    any = true;
  }
  if (!any) {
    out << "<p>No adapter with a readable time.</p>\n";
    return;
  }
  int number = 0;
  for (auto& [name, lane] : lanes) {
    lane = number++;
  }
  // At least one second, since a single operation without a duration would otherwise lead to a
  // division by zero.
  double span = std::max(last - first, 1.0);
  // The extra lane at the bottom holds the start time: with two adapters the height is 48 and that
  // text sits at y 45.
  int height = LANE_HEIGHT * (number + 1);
  // The 10 spare pixels leave room for a bar of the smallest width, 3, that starts at the right
  // edge, x 1000.
  out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << LABEL_WIDTH + PLOT_WIDTH + 10
      << "\" height=\"" << height << "\" font-size=\"11\">\n";
  for (const auto& [name, lane] : lanes) {
    // The cut at 48 counts bytes and may split a UTF-8 character. XmlText then finds the sequence
    // incomplete and writes its bytes as visible escapes, so the cut has to come before the
    // escaping.
    out << "<text x=\"0\" y=\"" << LANE_HEIGHT * lane + 12 << "\">" << XmlText(name.substr(0, 48))
        << "</text>\n";
  }
  for (const AdapterRun& run : report.runs) {
    if (!run.epochSeconds) {
      continue;
    }
    // The name is sure to be in the map, because the first loop skipped the same runs and used the
    // same AdapterName.
    int lane = lanes[AdapterName(run)];
    // With a span of 3600 seconds, an operation that starts after 1800 is drawn at 300 + 0.5 * 700
    // = 650. One of 360 seconds is 70 wide; one of 10 would be 1.9 and is widened to 3 to stay
    // visible.
    double x = LABEL_WIDTH + (*run.epochSeconds - first) / span * PLOT_WIDTH;
    double width = std::max(3.0, run.durationSeconds / span * PLOT_WIDTH);
    const char* colour = Result::DONE == run.result     ? DONE_COLOUR
                         : Result::FAILED == run.result ? FAILED_COLOUR
                                                        : CUT_COLOUR;
    // The bar is 12 high and starts 2 below the top of its 16 high lane, which leaves a gap
    // between lanes. The title inside the rect is what browsers show as its tooltip.
    out << Rectangle(x, LANE_HEIGHT * lane + 2.0, width, LANE_HEIGHT - 4.0) << "fill=\"" << colour
        << "\"><title>"
        << XmlText(run.time + " " + run.ioAddress + " " + OrDash(run.serial) + " " +
                   ResultCell(run).text)
        << "</title></rect>\n";
  }
  // front() needs a run to be there, which the return above for no readable time has ensured.
  out << "<text x=\"" << LABEL_WIDTH << "\" y=\"" << height - 3 << "\">"
      << XmlText(report.runs.front().time) << "</text>\n";
  out << "</svg>\n<p><span class=\"done\">done</span>, <span class=\"failed\">failed</span>, "
         "<span class=\"cut\">cut</span>.</p>\n";
}

// The length of the well-formed UTF-8 sequence at value[at], or 0.
size_t Utf8Length(const std::string& value, size_t at) {
  auto byte = [&value](size_t i) { return static_cast<unsigned char>(value[i]); };
  unsigned char lead = byte(at);
  size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  // Has to come before the loop, which reads all bytes of the sequence; one cut off by the end of
  // the text gives 0.
  if (0 == length || at + length > value.size()) {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    // Each following byte has to have the form 10xxxxxx.
    if (0x80 != (byte(at + i) & 0xC0)) {
      return 0;
    }
  }
  // Here the second byte decides. After E0 a value below A0, or after F0 one below 90, would
  // encode a character that has a shorter form; ED with A0 or more is a surrogate, and F4 with 90
  // or more lies beyond U+10FFFF.
  bool overlong = (0xE0 == lead && byte(at + 1) < 0xA0) || (0xF0 == lead && byte(at + 1) < 0x90);
  bool surrogate = 0xED == lead && byte(at + 1) >= 0xA0;
  bool tooLarge = 0xF4 == lead && byte(at + 1) >= 0x90;
  return (overlong || surrogate || tooLarge) ? 0 : length;
}

}  // namespace

std::string XmlText(const std::string& value) {
  std::string text;
  for (size_t at = 0; at < value.size(); ++at) {
    unsigned char c = static_cast<unsigned char>(value[at]);
    if (c >= 0x80) {
      size_t length = Utf8Length(value, at);
      // Only this one byte is escaped, and the next is tried afresh, so good text after a bad byte
      // is kept.
      if (0 == length) {
        char escaped[5];
        snprintf(escaped, sizeof escaped, "\\x%02X", c);
        text += escaped;
      } else {
        text += value.substr(at, length);
        // The loop adds the last step itself: for the two bytes at 3 and 4 in "caf\xC3\xA9", at
        // becomes 4 here and 5 in the loop.
        at += length - 1;
      }
      continue;
    }
    // Both kinds of quote are escaped too, so the result fits in an attribute value as well as
    // between tags.
    switch (c) {
      case '&':
        text += "&amp;";
        break;
      case '<':
        text += "&lt;";
        break;
      case '>':
        text += "&gt;";
        break;
      case '"':
        text += "&quot;";
        break;
      case '\'':
        text += "&#39;";
        break;
      default:
        // XML 1.0 forbids most control characters even as references, so they become visible text;
        // a tab, for one, comes out as \x09.
        text += Printable(std::string(1, static_cast<char>(c)));
        break;
    }
  }
  return text;
}

// Write errors are left in the state of out for the caller to check. WriteTimeline may return
// early, so the closing tags are written here and not there.
void WriteHtmlReport(const StationReport& report, std::ostream& out) {
  out << PAGE_HEAD;
  WriteMalformed(report, out);
  WriteDays(report, out);
  WriteSerials(report, out);
  WriteCut(report, out);
  WriteDuplicates(report, out);
  WriteImages(report, out);
  WriteTimeline(report, out);
  out << "</body>\n</html>\n";
}

}  // namespace txpreport
