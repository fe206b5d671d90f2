/*
 * Writes a StationReport as one XHTML page: the headline and logs, the tables that ReportTables
 * builds, and an SVG timeline. WriteHtmlReport sends the parts to one stream in page order, and
 * its last line closes the elements that PAGE_HEAD opens. Text from the logs passes through
 * XmlText, often by way of Tag, while numbers and fixed words are written as they are. The
 * timeline first collects its lanes and time span, then draws labels, bars and axis, with Span
 * turning seconds into pixels for bars and ticks alike.
 */
#include "tools/txpflash-report/report_html.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <map>
#include <vector>

#include "tools/txpflash-report/report_tables.h"
#include "tools/txpflash-report/report_text.h"

namespace txpreport {
namespace {

// The raw string starts with the XML declaration right at its bracket, because not even a line
// break may come before it. The policy allows inline styles and nothing else, so a script or an
// image added to the page would not load. The classes done, failed, cut and number are the style
// words carried by the table cells; renaming one here means renaming it in report_tables.cpp.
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
.wait { color: #607d8b; }
code { font-size: 0.9em; }
</style>
</head>
<body>
<h1>txpflash station report</h1>
)";

constexpr const char* DONE_COLOUR = "#2e7d32";
constexpr const char* FAILED_COLOUR = "#c62828";
constexpr const char* CUT_COLOUR = "#ef6c00";
constexpr const char* WAIT_COLOUR = "#b0bec5";
constexpr const char* AXIS_COLOUR = "#777";
// In pixels: the lane names take the first 260, the plot the 900 after them.
constexpr int LABEL_WIDTH = 260;
constexpr int PLOT_WIDTH = 900;
constexpr int LANE_HEIGHT = 18;
constexpr int AXIS_HEIGHT = 24;
constexpr int MOST_TICKS = 12;
constexpr double CUT_MARK_WIDTH = 4;

// Escapes the text but neither the name nor the class, so those two must be fixed words and never
// a value from a log.
std::string Tag(const std::string& name, const std::string& text,
                const std::string& cssClass = "") {
  std::string open =
      cssClass.empty() ? "<" + name + ">" : "<" + name + " class=\"" + cssClass + "\">";
  return open + XmlText(text) + "</" + name + ">";
}

void WriteSection(const Table& table, std::ostream& out) {
  // A table without rows either vanishes, title and all, when it has no text for that case, or
  // shows its title and that text. The paragraph then carries the table's id, so the id is on the
  // page in both forms that are shown.
  if (0 == table.rows && table.empty.empty()) {
    return;
  }
  out << Tag("h2", table.title) << "\n";
  if (0 == table.rows) {
    out << "<p id=\"" << table.id << "\">" << XmlText(table.empty) << "</p>\n";
    return;
  }
  out << "<table id=\"" << table.id << "\">\n<thead><tr>";
  for (const std::string& name : table.header) {
    out << Tag("th", name);
  }
  out << "</tr></thead>\n<tbody>\n";
  for (size_t at = 0; at < table.rows; ++at) {
    out << "<tr>";
    for (const Cell& cell : table.row(at)) {
      out << Tag("td", cell.text, cell.style);
    }
    out << "</tr>\n";
  }
  out << "</tbody>\n</table>\n";
}

void WriteLogs(const StationReport& report, std::ostream& out) {
  out << "<p>" << XmlText(ReportHeadline(report)) << "</p>\n<ul>\n";
  for (const std::string& log : report.logs) {
    out << "<li>" << Tag("code", log) << "</li>\n";
  }
  out << "</ul>\n";
}

std::string Number(double value) {
  char text[32];
  snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// A bar's place and size, in the page's pixels.
std::string Rectangle(double x, double y, double width, double height, const char* colour) {
  // The element is left open: the caller adds a title, which browsers show as a tooltip, and the
  // closing tag. Without that tag the page is no longer well-formed XML.
  return "<rect x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" width=\"" + Number(width) +
         "\" height=\"" + Number(height) + "\" fill=\"" + colour + "\">";
}

const char* ResultColour(Result result) {
  return Result::DONE == result     ? DONE_COLOUR
         : Result::FAILED == result ? FAILED_COLOUR
                                    : CUT_COLOUR;
}

// The span of the axis: from its first operation's start to its last one's end.
struct Span {
  double first = 0;
  double last = 0;
  // For a span from 1000 to 4600, second 2800 is half way: 260 + 1800 / 3600 * 900 = 710. The span
  // counts as at least one second, so a single operation of no length does not divide by zero.
  double X(double seconds) const {
    return LABEL_WIDTH + (seconds - first) / std::max(last - first, 1.0) * PLOT_WIDTH;
  }
  double Width(double seconds) const { return seconds / std::max(last - first, 1.0) * PLOT_WIDTH; }
};

// Ticks at a round step that gives at most MOST_TICKS of them, labelled with
// the time of day (UTC).
void WriteAxis(const Span& span, int top, std::ostream& out) {
  static constexpr double STEPS[] = {1,    5,    10,   30,    60,    300,   600,  900,
                                     1800, 3600, 7200, 10800, 21600, 43200, 86400};
  double step = STEPS[std::size(STEPS) - 1];
  // Takes the smallest step that fits: a span of 7200 s is 24 steps of 300 but 12 of 600, so 600
  // is chosen.
  for (double candidate : STEPS) {
    if ((span.last - span.first) / candidate <= MOST_TICKS) {
      step = candidate;
      break;
    }
  }
  out << "<line x1=\"" << LABEL_WIDTH << "\" y1=\"" << top << "\" x2=\"" << LABEL_WIDTH + PLOT_WIDTH
      << "\" y2=\"" << top << "\" stroke=\"" << AXIS_COLOUR << "\"/>\n";
  // The first multiple of the step inside the span: from 1000 with a step of 600 it is 1200, or
  // 00:20. Epoch seconds count from midnight UTC and the steps divide a day evenly, so multiples
  // fall on round times of day.
  double first = std::ceil(span.first / step) * step;
  for (int i = 0; i <= MOST_TICKS && first + i * step <= span.last; ++i) {
    double tick = first + i * step;
    time_t seconds = static_cast<time_t>(tick);
    tm utc{};
    gmtime_r(&seconds, &utc);
    char label[16];
    // Below a minute, neighbouring ticks would share one label without the seconds.
    strftime(label, sizeof label, step < 60 ? "%H:%M:%S" : "%H:%M", &utc);
    std::string x = Number(span.X(tick));
    out << "<line x1=\"" << x << "\" y1=\"" << top << "\" x2=\"" << x << "\" y2=\"" << top + 4
        << "\" stroke=\"" << AXIS_COLOUR << "\"/><text x=\"" << x << "\" y=\"" << top + 16
        << "\" text-anchor=\"middle\">" << label << "</text>\n";
  }
}

// One operation: the wait for the operator in grey, then the work in the
// colour of its result; a cut operation, whose length is not known, as a mark.
void WriteBar(const StationReport& report, const Span& span, const Operation& operation, int lane,
              std::ostream& out) {
  // Leaves 3 pixels free above and below the bar: lane 2 covers 36 to 54 and its bar 39 to 51.
  double y = LANE_HEIGHT * lane + 3.0;
  double height = LANE_HEIGHT - 6.0;
  std::string time = ShortTime(report.Time(operation));
  std::string failure =
      EMPTY_TEXT == operation.failureCode ? "" : " " + report.Text(operation.failureCode);
  // Ends with the closing tag of the rect, so it must follow directly on a Rectangle.
  std::string title = "<title>" +
                      XmlText(time + " " + report.Text(operation.ioAddress) + " " +
                              OrDash(report.OptionalText(operation.Serial())) + " " +
                              ResultName(operation.result) + failure) +
                      "</title></rect>\n";
  double start = operation.epochSeconds;
  // Returns before the durations are read, since they say nothing for an operation that never
  // ended.
  if (Result::CUT == operation.result) {
    out << Rectangle(span.X(start), y, CUT_MARK_WIDTH, height, CUT_COLOUR) << title;
    return;
  }
  double wait = operation.operatorWaitSeconds;
  if (wait > 0) {
    out << Rectangle(span.X(start), y, span.Width(wait), height, WAIT_COLOUR) << "<title>"
        << XmlText(time + " waiting for the operator") << "</title></rect>\n";
  }
  // The duration includes the wait, so the wait is taken off: 90 s with 30 s of waiting on a span
  // of 3600 s gives 7.5 grey pixels and 15 coloured ones. The minimum of one pixel keeps a very
  // short operation visible and the width from going negative.
  double work = std::max(1.0, span.Width(operation.durationSeconds - wait));
  out << Rectangle(span.X(start + wait), y, work, height, ResultColour(operation.result)) << title;
}

// One lane per station and slot, the operations on a time axis.
void WriteTimeline(const StationReport& report, std::ostream& out) {
  out << "<h2>Timeline</h2>\n";
  if (report.operations.empty()) {
    out << "<p>No operation in the days covered.</p>\n";
    return;
  }
  std::map<std::string, int> lanes;
  // The start is taken from the first operation alone, so the operations must be in order of their
  // start, or bars would land left of the plot. The end is a maximum, since a long operation can
  // outlast one that began later.
  Span span{report.operations.front().epochSeconds, report.operations.front().epochSeconds};
  for (const Operation& operation : report.operations) {
    lanes.emplace(SlotName(report, operation), 0);
    span.last = std::max(span.last, operation.epochSeconds + operation.durationSeconds);
  }
  int number = 0;
  // Lanes are numbered only once all names are known: the map sorts them, so the lanes run from
  // top to bottom in order of name, not of first use.
  for (auto& [name, lane] : lanes) {
    lane = number++;
  }
  int axisTop = LANE_HEIGHT * number + 4;
  // The extra 30 pixels leave room for a tick label centred on the right end of the plot.
  out << "<svg id=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\" width=\""
      << LABEL_WIDTH + PLOT_WIDTH + 30 << "\" height=\"" << axisTop + AXIS_HEIGHT
      << "\" font-size=\"11\">\n";
  for (const auto& [name, lane] : lanes) {
    // The cut at 44 counts bytes, so it has to come before the escaping, where it could split an
    // entity. A character that it splits comes out of XmlText as \xNN.
    out << "<text x=\"0\" y=\"" << LANE_HEIGHT * lane + 13 << "\">" << XmlText(name.substr(0, 44))
        << "</text>\n";
  }
  for (const Operation& operation : report.operations) {
    WriteBar(report, span, operation, lanes[SlotName(report, operation)], out);
  }
  WriteAxis(span, axisTop, out);
  out << "</svg>\n<p>Time of day in UTC. <span class=\"done\">done</span>, "
         "<span class=\"failed\">failed</span>, <span class=\"cut\">cut</span> (begun, never "
         "ended), <span class=\"wait\">waiting for the operator</span>.</p>\n";
}

// The length of the well-formed UTF-8 sequence at value[at], or 0.
size_t Utf8Length(const std::string& value, size_t at) {
  // Plain char may be signed, and bytes from 0x80 up would then compare as negative numbers.
  auto byte = [&value](size_t i) { return static_cast<unsigned char>(value[i]); };
  unsigned char lead = byte(at);
  size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  // Must come before the loop, which would otherwise read past a sequence cut off by the end of
  // the text.
  if (0 == length || at + length > value.size()) {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if (0x80 != (byte(at + i) & 0xC0)) {
      return 0;
    }
  }
  // The second byte settles these cases. After E0 a byte below A0, or after F0 one below 90,
  // encodes a character that fits a shorter form; ED with A0 or more is a surrogate, and F4 with
  // 90 or more lies above U+10FFFF.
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
      if (0 == length) {
        // Four characters, as in \xC3, and the terminator. Only this one byte is escaped, and the
        // scan goes on with the next.
        char escaped[5];
        snprintf(escaped, sizeof escaped, "\\x%02X", c);
        text += escaped;
      } else {
        text += value.substr(at, length);
        // The loop adds the last step itself: a sequence of 2 bytes moves at by 1 here and by 1
        // there.
        at += length - 1;
      }
      continue;
    }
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
        text += Printable(std::string(1, static_cast<char>(c)));
        break;
    }
  }
  return text;
}

void WriteHtmlReport(const StationReport& report, std::ostream& out) {
  out << PAGE_HEAD;
  WriteLogs(report, out);
  for (const Table& table : ReportTables(report)) {
    WriteSection(table, out);
  }
  WriteTimeline(report, out);
  out << "</body>\n</html>\n";
}

}  // namespace txpreport
