#include "tools/txpflash-report/report_tables.h"

#include <cstdio>

namespace txpreport {
namespace {

constexpr size_t SHORT_HASH = 16;  // enough to tell images apart in a table read by eye

const char* ResultStyle(Result result) {
  return Result::DONE == result ? "done" : Result::FAILED == result ? "failed" : "cut";
}

Cell Number(size_t value) { return {std::to_string(value), "number"}; }

Cell Text(std::string text) { return {std::move(text), ""}; }

Cell ResultCell(const Board& board) {
  return {BoardResult(board), ResultStyle(board.attempts.back().result)};
}

std::string Percent(size_t part, size_t whole) {
  if (0 == whole) {
    return "-";
  }
  char text[16];
  snprintf(text, sizeof text, "%.1f%%",
           100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

std::string SerialOrNone(const Board& board) {
  return board.serial.empty() ? "(none)" : board.serial;
}

const Operation& State(const StationReport& report, const Board& board) {
  return report.operations[board.state];
}

Table AttentionTable(const StationReport& report) {
  Table table{"attention",
              "Boards that need attention",
              {"serial", "result", "when", "where", "attempts", "why"},
              {},
              "No board needs attention."};
  for (size_t index : report.attention) {
    const Board& board = report.boards[index];
    table.rows.push_back({Text(SerialOrNone(board)), ResultCell(board),
                          Text(ShortTime(State(report, board).time)), Text(Joined(board.slots)),
                          Text(AttemptChain(report, board)), Text(AttentionReason(board))});
  }
  return table;
}

Table DaysTable(const StationReport& report) {
  Table table{"days",
              "Boards by day",
              {"day", "boards", "done", "failed", "first-pass yield", "operations", "retries"},
              {},
              "No operation in the days covered."};
  for (const DaySummary& day : report.days) {
    table.rows.push_back({Text(day.day),
                          Number(day.boards),
                          Number(day.done),
                          Number(day.failed),
                          {Percent(day.firstPass, day.boards), "number"},
                          Number(day.operations),
                          Number(day.retries)});
  }
  return table;
}

Table BoardsTable(const StationReport& report) {
  Table table{"boards",
              "Boards",
              {"serial", "result", "when", "where", "serial before", "serial after", "image",
               "version", "gen", "sha256", "verified", "attempts"},
              {},
              ""};
  for (const Board& board : report.boards) {
    const ImageSeen none;
    const ImageSeen& image = board.image ? *board.image : none;
    std::string name = image.name.empty() && board.image ? "(unnamed)" : image.name;
    table.rows.push_back({Text(SerialOrNone(board)), ResultCell(board),
                          Text(ShortTime(State(report, board).time)), Text(Joined(board.slots)),
                          Text(OrDash(SerialBefore(report, board))),
                          Text(OrDash(SerialAfter(report, board))),
                          Text(board.image ? name + (image.intended ? " (meant)" : "") : "-"),
                          Text(image.version.empty() ? "-" : image.version),
                          Text(0 == image.generation ? "-" : std::to_string(image.generation)),
                          Text(board.image ? image.sha256.substr(0, SHORT_HASH) : "-"),
                          Text(YesNo(board.verified)), Text(AttemptChain(report, board))});
  }
  return table;
}

Table DuplicatesTable(const StationReport& report) {
  Table table{"duplicates",
              "Serial numbers on more than one board",
              {"serial", "where", "first seen", "result"},
              {},
              ""};
  for (const auto& [serial, boards] : report.duplicates) {
    for (size_t index : boards) {
      const Board& board = report.boards[index];
      const Operation& first = report.operations[board.attempts.front().operations.front()];
      table.rows.push_back({Text(serial), Text(Joined(board.slots)), Text(ShortTime(first.time)),
                            ResultCell(board)});
    }
  }
  return table;
}

Table ImagesTable(const StationReport& report) {
  Table table{"images",
              "Images",
              {"sha256", "file", "version", "gen", "boards done", "boards failed"},
              {},
              ""};
  for (const ImageUse& use : report.images) {
    table.rows.push_back(
        {Text(use.image.sha256), Text(use.image.name.empty() ? "-" : use.image.name),
         Text(use.image.version.empty() ? "-" : use.image.version),
         Text(0 == use.image.generation ? "-" : std::to_string(use.image.generation)),
         Number(use.done), Number(use.failed)});
  }
  return table;
}

Table MalformedTable(const StationReport& report) {
  Table table{"malformed", "Malformed lines", {"line", "why"}, {}, ""};
  for (const MalformedLine& bad : report.malformed) {
    table.rows.push_back(
        {Text(report.logs[bad.log] + ":" + std::to_string(bad.line)), Text(bad.reason)});
  }
  return table;
}

}  // namespace

std::vector<Table> ReportTables(const StationReport& report) {
  return {AttentionTable(report),  DaysTable(report),   BoardsTable(report),
          DuplicatesTable(report), ImagesTable(report), MalformedTable(report)};
}

std::string ReportHeadline(const StationReport& report) {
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
  std::vector<std::string> stations(report.stations.begin(), report.stations.end());
  std::vector<std::string> operators(report.operators.begin(), report.operators.end());
  return line + "; station " + Joined(stations) + ", operator " + Joined(operators);
}

std::string BoardResult(const Board& board) {
  const Attempt& last = board.attempts.back();
  if (Result::FAILED != last.result) {
    return ResultName(last.result);
  }
  return std::string("FAILED ") + (last.failureCode.empty() ? "(no code)" : last.failureCode);
}

std::optional<std::string> SerialBefore(const StationReport& report, const Board& board) {
  return report.operations[board.attempts.front().operations.front()].serialBefore;
}

std::optional<std::string> SerialAfter(const StationReport& report, const Board& board) {
  return report.operations[board.state].serialAfter;
}

std::string OrDash(const std::optional<std::string>& value) { return value ? *value : "-"; }

std::string YesNo(const std::optional<bool>& value) { return !value ? "-" : *value ? "yes" : "no"; }

}  // namespace txpreport
