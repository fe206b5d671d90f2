/*
 * Builds the six tables of the report as descriptions whose rows are made on demand, together with
 * the headline and the small texts that tables and exports share. A table function sets the titles
 * and the row count at once and leaves a closure that turns an index into cells. The closures hold
 * the report by reference, so the report must outlive the tables and stay unchanged while they are
 * drawn. Boards, operations and logs refer to one another by index into the report's vectors, and
 * the functions here follow those indexes.
 */
#include "tools/txpflash-report/report_tables.h"

#include <cstdio>

namespace txpreport {
namespace {

constexpr size_t SHORT_HASH = 16;  // enough to tell images apart in a table read by eye

// The words double as CSS classes in the HTML page, so they must match its style sheet.
const char* ResultStyle(Result result) {
  return Result::DONE == result ? "done" : Result::FAILED == result ? "failed" : "cut";
}

// The style "number" is what right-aligns the cell in the HTML page.
Cell Number(size_t value) { return {std::to_string(value), "number"}; }

Cell Text(std::string text) { return {std::move(text), ""}; }

// The text and the style both come from the last attempt, so the wording and the colour cannot
// disagree.
Cell ResultCell(const StationReport& report, const Board& board) {
  return {BoardResult(report, board), ResultStyle(report.LastAttempt(board).result)};
}

// 47 of 50 gives "94.0%". A whole of 0 gives "-" instead of a division by zero.
std::string Percent(size_t part, size_t whole) {
  if (0 == whole) {
    return "-";
  }
  char text[16];
  snprintf(text, sizeof text, "%.1f%%",
           100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

std::string SerialOrNone(const StationReport& report, const Board& board) {
  return EMPTY_TEXT == board.serial ? "(none)" : report.Text(board.serial);
}

// The operation that stands for the board's present state: its time is shown as "when", and
// SerialAfter reads the same one.
const Operation& State(const StationReport& report, const Board& board) {
  return report.operations[board.state];
}

Table AttentionTable(const StationReport& report) {
  Table table{"attention",
              "Boards that need attention",
              {"serial", "result", "when", "where", "attempts", "why"},
              0,
              {},
              "No board needs attention."};
  // The count and the closure must speak of the same vector: drawing calls row for 0 to rows - 1,
  // and nothing here checks the index.
  table.rows = report.attention.size();
  table.row = [&report](size_t at) -> Row {
    // Two steps: attention holds indexes into boards, so row 0 with attention[0] = 7 shows board
    // 7.
    const Board& board = report.boards[report.attention[at]];
    return {Text(SerialOrNone(report, board)),
            ResultCell(report, board),
            Text(ShortTime(report.Time(State(report, board)))),
            Text(Joined(report.Slots(board))),
            Text(AttemptChain(report, board)),
            Text(AttentionReason(report, board))};
  };
  return table;
}

Table DaysTable(const StationReport& report) {
  Table table{"days",
              "Boards by day",
              {"day", "boards", "done", "failed", "first-pass yield", "operations", "retries"},
              0,
              {},
              "No operation in the days covered."};
  table.rows = report.days.size();
  table.row = [&report](size_t at) -> Row {
    const DaySummary& day = report.days[at];
    return {Text(day.day),
            Number(day.boards),
            Number(day.done),
            Number(day.failed),
            {Percent(day.firstPass, day.boards), "number"},
            Number(day.operations),
            Number(day.retries)};
  };
  return table;
}

Table BoardsTable(const StationReport& report) {
  Table table{"boards",
              "Boards",
              {"serial", "result", "when", "where", "serial before", "serial after", "image",
               "version", "gen", "sha256", "verified", "attempts"},
              0,
              {},
              ""};
  table.rows = report.boards.size();
  table.row = [&report](size_t at) -> Row {
    const Board& board = report.boards[at];
    // Stands in when the board has no image, so that the fields below can be read without a null
    // check. It lives as long as the call, which is enough because the cells copy their texts.
    const ImageSeen none;
    const ImageSeen* seen = report.Image(board.image);
    const ImageSeen& image = nullptr != seen ? *seen : none;
    // Tells three cases apart: no image gives "-", an image without a name "(unnamed)", and one
    // that was intended but not programmed has " (meant)" after its name.
    std::string name = image.name.empty() && nullptr != seen ? "(unnamed)" : image.name;
    return {Text(SerialOrNone(report, board)),
            ResultCell(report, board),
            Text(ShortTime(report.Time(State(report, board)))),
            Text(Joined(report.Slots(board))),
            Text(OrDash(SerialBefore(report, board))),
            Text(OrDash(SerialAfter(report, board))),
            Text(nullptr != seen ? name + (image.intended ? " (meant)" : "") : "-"),
            Text(image.version.empty() ? "-" : image.version),
            Text(0 == image.generation ? "-" : std::to_string(image.generation)),
            Text(nullptr != seen ? image.sha256.substr(0, SHORT_HASH) : "-"),
            Text(YesNo(board.verified)),
            Text(AttemptChain(report, board))};
  };
  return table;
}

Table DuplicatesTable(const StationReport& report) {
  Table table{"duplicates",
              "Serial numbers on more than one board",
              {"serial", "where", "first seen", "result"},
              0,
              {},
              ""};
  // Flattens the serials and their boards to one entry per row, because rows are asked for by
  // index: one serial on 2 boards and another on 3 give 5 rows. The serial is held as a pointer to
  // the key in report.duplicates, which must therefore not change while the table is in use.
  std::vector<std::pair<const std::string*, size_t>> entries;  // serial, board
  for (const auto& [serial, boards] : report.duplicates) {
    for (size_t index : boards) {
      entries.emplace_back(&serial, index);
    }
  }
  // Has to be read before the next statement moves entries into the closure.
  table.rows = entries.size();
  table.row = [&report, entries = std::move(entries)](size_t at) -> Row {
    const Board& board = report.boards[entries[at].second];
    // The first operation of the board's first attempt, unlike "when" in the other tables, which
    // is the time of its latest state.
    const Operation& first = report.operations[report.FirstAttempt(board).first];
    return {Text(*entries[at].first), Text(Joined(report.Slots(board))),
            Text(ShortTime(report.Time(first))), ResultCell(report, board)};
  };
  return table;
}

Table ImagesTable(const StationReport& report) {
  Table table{
      "images", "Images", {"sha256", "file", "version", "gen", "boards done", "boards failed"},
      0,        {},       ""};
  table.rows = report.images.size();
  table.row = [&report](size_t at) -> Row {
    const ImageUse& use = report.images[at];
    // The full hash, where the boards table shows its first 16 characters; those are enough to
    // find the image here.
    return {Text(use.image.sha256),
            Text(use.image.name.empty() ? "-" : use.image.name),
            Text(use.image.version.empty() ? "-" : use.image.version),
            Text(0 == use.image.generation ? "-" : std::to_string(use.image.generation)),
            Number(use.done),
            Number(use.failed)};
  };
  return table;
}

Table MalformedTable(const StationReport& report) {
  Table table{"malformed", "Malformed lines", {"line", "why"}, 0, {}, ""};
  table.rows = report.malformed.size();
  table.row = [&report](size_t at) -> Row {
    const MalformedLine& bad = report.malformed[at];
    // Gives the place as log:line, the form that editors and grep use.
    return {Text(report.logs[bad.log] + ":" + std::to_string(bad.line)), Text(bad.reason)};
  };
  return table;
}

}  // namespace

// Empty tables are returned too; whether one is shown is left to the code that draws it, by its
// rows and its empty text.
std::vector<Table> ReportTables(const StationReport& report) {
  return {AttentionTable(report),  DaysTable(report),   BoardsTable(report),
          DuplicatesTable(report), ImagesTable(report), MalformedTable(report)};
}

std::string ReportHeadline(const StationReport& report) {
  // An empty firstDay means that no operation was covered; a single day is named once, not as a
  // range to itself.
  std::string days = report.firstDay.empty() ? "no operation"
                     : report.firstDay == report.lastDay
                         ? report.firstDay
                         : report.firstDay + " to " + report.lastDay;
  std::string line = std::to_string(report.logs.size()) +
                     (1 == report.logs.size() ? " log, " : " logs, ") +
                     std::to_string(report.lines) + (1 == report.lines ? " line, " : " lines, ") +
                     std::to_string(report.malformed.size()) + " malformed; " + days;
  if (report.operationsOutside > 0) {
    line += " (" + std::to_string(report.operationsOutside) + " operations of other days left out)";
  }
  // Copied because the names have to be in a vector for Joined; they keep the order in which the
  // report holds them.
  std::vector<std::string> stations(report.stations.begin(), report.stations.end());
  std::vector<std::string> operators(report.operators.begin(), report.operators.end());
  return line + "; station " + Joined(stations) + ", operator " + Joined(operators);
}

// A failure without a code still says so, as "FAILED (no code)", so that the cell does not look
// cut short.
std::string BoardResult(const StationReport& report, const Board& board) {
  const Attempt& last = report.LastAttempt(board);
  if (Result::FAILED != last.result) {
    return ResultName(last.result);
  }
  return "FAILED " + (EMPTY_TEXT == last.failureCode ? "(no code)" : report.Text(last.failureCode));
}

std::optional<std::string> SerialBefore(const StationReport& report, const Board& board) {
  // Starts from the first attempt, not the last: a retry would show the serial left by the attempt
  // before it.
  return report.OptionalText(report.operations[report.FirstAttempt(board).first].serialBefore);
}

std::optional<std::string> SerialAfter(const StationReport& report, const Board& board) {
  return report.OptionalText(report.operations[board.state].serialAfter);
}

// Only a missing value gives the dash; an empty string that is present stays empty.
std::string OrDash(const std::optional<std::string>& value) { return value ? *value : "-"; }

// Tests for a value before reading it, so that "no" means a recorded false and "-" nothing
// recorded.
std::string YesNo(const std::optional<bool>& value) { return !value ? "-" : *value ? "yes" : "no"; }

}  // namespace txpreport
