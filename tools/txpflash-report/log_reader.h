// Reading txpflash run logs (TXP_LOG): one JSON object a line, a begin line
// before an adapter is touched and an end line after its operation. Lines that
// are not such an object, a line torn by a full disk among them, are counted
// and named, never taken for data.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace txpreport {

enum class EventKind { BEGIN, END };

// What one line says. An end line of a log written before begin lines existed
// (it has no "event") is an end that is its own begin.
struct LogEvent {
  EventKind kind = EventKind::END;
  bool ownBegin = false;
  std::string file;  // where the line was read
  size_t line = 0;
  std::string runId;                   // empty in old logs
  std::string time;                    // as logged: the operation's start, UTC
  std::optional<double> epochSeconds;  // the time, when it could be read
  std::string host;
  std::string where;  // the machine directory or the PCI location
  std::string ioAddress;
  std::string operation;
  // End lines only.
  bool failed = false;
  std::string failureCode;  // empty when the line gives none
  std::optional<std::string> serialBefore;
  std::optional<std::string> serialAfter;
  std::optional<std::string> serialTyped;
  std::optional<std::string> biosVersionAfter;
  std::optional<std::string> imageSha256;  // the image programmed into the flash
  std::vector<std::string> imageNames;     // the input files that held that image
  double durationSeconds = 0;
};

struct MalformedLine {
  std::string file;
  size_t line = 0;
  std::string reason;
};

// A line as parsed: the event, or why it is not one.
using ParsedLine = std::variant<LogEvent, std::string>;

// Parses one line (without its line end). file and line are copied into the
// event.
ParsedLine ParseLogLine(std::string_view text, const std::string& file, size_t line);

struct LogContents {
  std::vector<LogEvent> events;
  std::vector<MalformedLine> malformed;
  size_t lines = 0;  // lines read, blank ones included
};

// A line longer than this is no line txpflash writes; it is counted as
// malformed and not kept.
constexpr size_t MAX_LINE_BYTES = 1 << 20;

// Reads every line of in, adding to *contents; name is the file's name.
void ReadLog(std::istream& in, const std::string& name, LogContents* contents);

}  // namespace txpreport
