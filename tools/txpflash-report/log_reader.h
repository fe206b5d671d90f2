// Reading txpflash run logs (TXP_LOG): one JSON object a line, a begin line
// before an adapter is touched and an end line after its operation. The log is
// read as a stream, a block at a time, and each line handed on as it is
// parsed, so that a year's log costs no more memory than a day's. Lines that
// are not such an object, a line torn by a full disk among them, are counted
// and named, never taken for data.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace txpreport {

enum class EventKind { BEGIN, END };

// The flash image an operation programmed or, when it failed first, meant to.
struct ImageSeen {
  std::string sha256;
  std::string name;       // the file it was read from, without its directory; empty when unknown
  std::string version;    // the BIOS version it carries; empty when unknown
  int generation = 0;     // 1 or 2; 0 when unknown
  bool intended = false;  // meant for the flash, not (wholly) programmed
};

// What one line says. An end line of a log written before begin lines existed
// (it has no "event") is an end that is its own begin.
struct LogEvent {
  EventKind kind = EventKind::END;
  bool ownBegin = false;
  size_t log = 0;  // which log it was read from, as the reader was told
  size_t line = 0;
  std::string runId;                   // empty in old logs
  std::string time;                    // as logged: the operation's start, UTC
  std::optional<double> epochSeconds;  // the time, when it could be read
  std::string host;
  std::string station;       // the station's name; the host in logs that give none
  std::string operatorName;  // empty in logs that give none
  std::string where;         // the machine directory or the PCI location
  std::string ioAddress;
  int generation = 0;
  std::string operation;
  // End lines only.
  bool failed = false;
  std::string failureCode;  // empty when the line gives none
  std::optional<std::string> serialBefore;
  std::optional<std::string> serialAfter;
  std::optional<std::string> serialTyped;
  bool secondChip = false;  // the NOVRAM carries the NXA4502 second-chip mark afterwards
  std::optional<std::string> biosVersionAfter;
  std::optional<ImageSeen> image;
  std::optional<bool> verified;  // the chips were read back equal to what was written
  double durationSeconds = 0;
  double operatorWaitSeconds = 0;  // the part of the duration spent waiting at a prompt
};

struct MalformedLine {
  size_t log = 0;
  size_t line = 0;
  std::string reason;
};

// Where the lines go as they are read.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Event(LogEvent&& event) = 0;
  virtual void Malformed(MalformedLine&& malformed) = 0;
};

// A line as parsed: the event, or why it is not one.
using ParsedLine = std::variant<LogEvent, std::string>;

// A line longer than this is no line txpflash writes; it is counted as
// malformed and not kept.
constexpr size_t MAX_LINE_BYTES = 1 << 20;

// Reads logs line by line with one parser and one buffer, reused for every
// line and every log.
class LogReader {
 public:
  LogReader();
  ~LogReader();
  LogReader(const LogReader&) = delete;
  LogReader& operator=(const LogReader&) = delete;

  // Parses one line (without its line end); log and line are copied into the
  // event.
  ParsedLine ParseLine(std::string_view text, size_t log, size_t line);

  // Reads the file open at fd to its end, handing each line on to sink.
  // Returns the number of lines read, blank ones included; false in *readFailed
  // when the file could not be read to its end.
  size_t ReadFile(int fd, size_t log, LogSink* sink, bool* readFailed);

  // The same for a log held in memory.
  size_t ReadText(std::string_view text, size_t log, LogSink* sink);

 private:
  class Parser;
  template <typename Fill>
  size_t ReadLines(size_t log, LogSink* sink, Fill fill, bool* readFailed);

  std::unique_ptr<Parser> parser_;
  std::unique_ptr<char[]> buffer_;
};

}  // namespace txpreport
