/*
 * Turns a finished StationReport into two CSV tables and one JSON document, reading the report and
 * never changing it. BoardRow and OperationRow build a row as an ordered JSON object, and both
 * formats draw on them, so a value changed there changes in CSV and JSON alike. For CSV, WriteCsv
 * picks the row's values by column name and passes them through Field and CsvField; for JSON,
 * WriteJsonArray dumps the whole row on one line. Rows are looked up by index in the report's
 * vectors, so the report must stay as it is until the writing ends.
 */
#include "tools/txpflash-report/report_export.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/txpflash-report/report_tables.h"

namespace txpreport {
namespace {

using Json = nlohmann::ordered_json;

// These names are both the CSV header and the keys looked up in BoardRow's result, and their order
// is the order of the CSV columns, whatever order the row was built in. A key renamed on one side
// alone gives an empty column. The JSON report does not use the list: it shows what the row holds.
const std::vector<std::string> BOARD_COLUMNS = {
    "serial",     "result",        "failure_code",     "time",       "station",
    "slots",      "serial_before", "serial_after",     "image_file", "image_version",
    "generation", "image_sha256",  "image_programmed", "verified",   "attempts",
    "retries",    "attempt_chain", "attention"};

// Must match the keys set by OperationRow, as the list above must match those of BoardRow.
const std::vector<std::string> OPERATION_COLUMNS = {"time",
                                                    "run_id",
                                                    "station",
                                                    "operator",
                                                    "host",
                                                    "where",
                                                    "io_address",
                                                    "generation",
                                                    "operation",
                                                    "result",
                                                    "failure_code",
                                                    "serial_before",
                                                    "serial_typed",
                                                    "serial_after",
                                                    "second_chip",
                                                    "image_file",
                                                    "image_version",
                                                    "image_sha256",
                                                    "image_programmed",
                                                    "verified",
                                                    "duration_s",
                                                    "operator_wait_s",
                                                    "log",
                                                    "line"};

// Rounds to milliseconds: 12.34567 becomes 12346 and then 12.346.
double Seconds(double value) { return std::round(value * 1000) / 1000; }

// None becomes null, which JSON readers can tell from an empty string; in the CSV both are an
// empty field.
Json Optional(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json OptionalBool(const std::optional<bool>& value) { return value ? Json(*value) : Json(nullptr); }

// Turns one value of a row into CSV text, before any quoting. Strings are taken out with get,
// since dump would add JSON quotes and escapes. Numbers fall through to dump; so would an array,
// as JSON text, which is why WriteBoardsCsv joins the slots first.
std::string Field(const Json& value) {
  if (value.is_null()) {
    return "";
  }
  if (value.is_string()) {
    return value.get<std::string>();
  }
  if (value.is_boolean()) {
    return value.get<bool>() ? "yes" : "no";
  }
  return value.dump();
}

// Rows are made and written one at a time, so that a year's operations never
// stand in memory as rows.
using RowAt = std::function<Json(size_t)>;

// Calls rowAt with 0 to count - 1, in order; with a count of 0 the header line still goes out.
void WriteCsv(const std::vector<std::string>& columns, size_t count, const RowAt& rowAt,
              std::ostream& out) {
  std::string line;
  for (const std::string& column : columns) {
    line += (line.empty() ? "" : ",") + column;
  }
  out << line << "\r\n";
  for (size_t at = 0; at < count; ++at) {
    // Not const, because the lookup below may meet a missing key: on a mutable object that adds a
    // null, on a const one it is undefined behaviour.
    Json row = rowAt(at);
    line.clear();
    for (size_t i = 0; i < columns.size(); ++i) {
      line += (0 == i ? "" : ",") + CsvField(Field(row[columns[i]]));
    }
    out << line << "\r\n";
  }
}

// Sets the same four keys with or without an image, so that rows keep one shape. Without an image
// image_programmed is null, not false, since false already means an image that was intended and
// not programmed.
void AddImage(const ImageSeen* image, Json* row) {
  (*row)["image_file"] = image && !image->name.empty() ? Json(image->name) : Json(nullptr);
  (*row)["image_version"] = image && !image->version.empty() ? Json(image->version) : Json(nullptr);
  (*row)["image_sha256"] = image ? Json(image->sha256) : Json(nullptr);
  (*row)["image_programmed"] = image ? Json(!image->intended) : Json(nullptr);
}

// A text that the log may leave empty, as JSON: null when it is.
Json TextOrNull(const StationReport& report, TextId text) {
  return EMPTY_TEXT == text ? Json(nullptr) : Json(report.Text(text));
}

// Draws on three sources: the last attempt for the result and its code, the operation at
// board.state for time and station, and the board's image. The order of the assignments is the
// order of the keys in the JSON.
Json BoardRow(const StationReport& report, const Board& board) {
  const Attempt& last = report.LastAttempt(board);
  const Operation& state = report.operations[board.state];
  const ImageSeen* image = report.Image(board.image);
  Json row;
  row["serial"] = TextOrNull(report, board.serial);
  row["result"] = ResultName(last.result);
  row["failure_code"] = TextOrNull(report, last.failureCode);
  row["time"] = report.Time(state);
  row["station"] = report.Text(state.station);
  row["slots"] = report.Slots(board);
  row["serial_before"] = Optional(SerialBefore(report, board));
  row["serial_after"] = Optional(SerialAfter(report, board));
  // The image's generation comes first, then the operation's, and 0 counts as none in both: 0 and
  // 3 give 3, 0 and 0 give null.
  row["generation"] = nullptr != image && 0 != image->generation ? Json(image->generation)
                      : 0 != state.generation                    ? Json(state.generation)
                                                                 : Json(nullptr);
  AddImage(image, &row);
  row["verified"] = OptionalBool(board.verified);
  row["attempts"] = static_cast<size_t>(board.attempts);
  // The first attempt is no retry: 3 attempts give 2. The board must have at least one, as 0 - 1
  // would wrap to the largest size_t.
  row["retries"] = static_cast<size_t>(board.attempts) - 1;
  row["attempt_chain"] = AttemptChain(report, board);
  std::string reason = AttentionReason(report, board);
  row["attention"] = reason.empty() ? Json(nullptr) : Json(reason);
  return row;
}

Json OperationRow(const StationReport& report, const Operation& operation) {
  Json row;
  row["time"] = report.Time(operation);
  row["run_id"] = report.Text(operation.runId);
  row["station"] = report.Text(operation.station);
  row["operator"] = TextOrNull(report, operation.operatorName);
  row["host"] = report.Text(operation.host);
  row["where"] = report.Text(operation.where);
  row["io_address"] = report.Text(operation.ioAddress);
  row["generation"] = 0 == operation.generation ? Json(nullptr) : Json(operation.generation);
  row["operation"] = report.Text(operation.operation);
  row["result"] = ResultName(operation.result);
  row["failure_code"] = TextOrNull(report, operation.failureCode);
  row["serial_before"] = Optional(report.OptionalText(operation.serialBefore));
  row["serial_typed"] = Optional(report.OptionalText(operation.serialTyped));
  row["serial_after"] = Optional(report.OptionalText(operation.serialAfter));
  row["second_chip"] = operation.secondChip;
  AddImage(report.Image(operation.image), &row);
  row["verified"] = OptionalBool(operation.verified);
  // A cut operation has no known length, so both times are null rather than a number that would
  // slip into a sum or a mean.
  bool ended = Result::CUT != operation.result;
  row["duration_s"] = ended ? Json(Seconds(operation.durationSeconds)) : Json(nullptr);
  row["operator_wait_s"] = ended ? Json(Seconds(operation.operatorWaitSeconds)) : Json(nullptr);
  row["log"] = report.logs[operation.log];
  row["line"] = operation.line;
  return row;
}

constexpr int JSON_INDENT = 1;

// The replace handler puts U+FFFD where a string is not valid UTF-8; the default one would throw
// and leave the document half written. An indent of -1 keeps a value on one line, and a plain
// string looks the same with any indent.
std::string Dumped(const Json& value, int indent = JSON_INDENT) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// "name": [ rows ] inside the document, one row at a time.
void WriteJsonArray(const std::string& name, size_t count, const RowAt& rowAt, std::ostream& out) {
  out << " " << Dumped(name) << ": [";
  for (size_t at = 0; at < count; ++at) {
    // The separator goes before a row, not after it, so that no comma follows the last one, which
    // JSON forbids.
    out << (0 == at ? "\n  " : ",\n  ") << Dumped(rowAt(at), -1);
  }
  out << (0 == count ? "]" : "\n ]");
}

// Starts from an array because a default Json is null: a report without days must give [], not
// null.
Json DayRows(const StationReport& report) {
  Json days = Json::array();
  for (const DaySummary& day : report.days) {
    days.push_back({{"day", day.day},
                    {"boards", day.boards},
                    {"done", day.done},
                    {"failed", day.failed},
                    {"first_pass", day.firstPass},
                    {"operations", day.operations},
                    {"retries", day.retries}});
  }
  return days;
}

}  // namespace

std::string CsvField(const std::string& value) {
  // The apostrophe is added before the test for quoting, so it ends up inside the quotes: =A1,B1
  // becomes "'=A1,B1".
  std::string text = value;
  if (!text.empty() && std::string("=+-@").find(text[0]) != std::string::npos) {
    text = "'" + text;
  }
  if (std::string::npos == text.find_first_of(",\"\r\n")) {
    return text;
  }
  std::string quoted = "\"";
  // A quote inside the field is doubled: 3" board becomes "3"" board".
  for (char c : text) {
    quoted += '"' == c ? std::string("\"\"") : std::string(1, c);
  }
  return quoted + "\"";
}

void WriteBoardsCsv(const StationReport& report, std::ostream& out) {
  WriteCsv(
      BOARD_COLUMNS, report.boards.size(),
      [&report](size_t at) {
        Json row = BoardRow(report, report.boards[at]);
        // The JSON keeps the slots as an array; a CSV field needs one text, so the value is
        // replaced in this row only.
        row["slots"] = Joined(row["slots"].get<std::vector<std::string>>());
        return row;
      },
      out);
}

void WriteOperationsCsv(const StationReport& report, std::ostream& out) {
  WriteCsv(
      OPERATION_COLUMNS, report.operations.size(),
      [&report](size_t at) { return OperationRow(report, report.operations[at]); }, out);
}

// The short parts are gathered in head and dumped key by key; the boards and operations, which can
// be many, are streamed after them. The braces and commas between the parts are written by hand,
// so a new part has to keep them in step.
void WriteJsonReport(const StationReport& report, std::ostream& out) {
  Json malformed = Json::array();
  for (const MalformedLine& bad : report.malformed) {
    malformed.push_back(
        {{"log", report.logs[bad.log]}, {"line", bad.line}, {"reason", bad.reason}});
  }
  Json duplicates = Json::object();
  for (const auto& [serial, boards] : report.duplicates) {
    // The number of boards with this serial, not their indexes: boards 2 and 5 give 2.
    duplicates[serial] = boards.size();
  }
  Json head;
  head["logs"] = report.logs;
  head["lines"] = report.lines;
  head["malformed"] = malformed;
  head["first_day"] = report.firstDay.empty() ? Json(nullptr) : Json(report.firstDay);
  head["last_day"] = report.lastDay.empty() ? Json(nullptr) : Json(report.lastDay);
  head["operations_left_out"] = report.operationsOutside;
  head["days"] = DayRows(report);
  head["duplicates"] = duplicates;
  out << "{\n";
  for (const auto& [key, value] : head.items()) {
    // The comma is right even after the last key of head, because the boards array follows in
    // every case.
    out << " " << Dumped(key) << ": " << Dumped(value, -1) << ",\n";
  }
  WriteJsonArray(
      "boards", report.boards.size(),
      [&report](size_t at) { return BoardRow(report, report.boards[at]); }, out);
  out << ",\n";
  WriteJsonArray(
      "operations", report.operations.size(),
      [&report](size_t at) { return OperationRow(report, report.operations[at]); }, out);
  out << "\n}\n";
}

}  // namespace txpreport
