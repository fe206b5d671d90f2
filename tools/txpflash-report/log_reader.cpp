/*
 * Turns the text of run logs into events, or into reasons why a line is not one. ReadLog takes a
 * stream line by line through NextLine, skips blank lines and hands the others to ParseLogLine,
 * then sorts the results into a LogContents that several logs can share. ParseLogLine reads the
 * keys common to both kinds first and the outcome and end keys after them, since finding the image
 * of an old line depends on the operation. Apart from event, a key of an unexpected type counts as
 * absent.
 */
#include "tools/txpflash-report/log_reader.h"

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

namespace txpreport {
namespace {

using nlohmann::json;

constexpr double FLASH_IMAGE_SIZE = 131072;  // a whole ROM image, as /F reads it

// Absent, null and non-text values all come back as an empty string; a caller that must tell them
// from empty text uses OptionalText.
std::string Text(const json& line, const char* key) {
  auto found = line.find(key);
  return (line.end() != found && found->is_string()) ? found->get<std::string>() : std::string();
}

// A key that holds text or null; anything else counts as absent.
std::optional<std::string> OptionalText(const json& line, const char* key) {
  auto found = line.find(key);
  if (line.end() == found || !found->is_string()) {
    return std::nullopt;
  }
  return found->get<std::string>();
}

// "2026-12-24T10:00:00.250Z": seconds since 1970, or nothing for other text.
std::optional<double> EpochSeconds(const std::string& time) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
  // Six numbers are expected; %n is not counted and leaves in used the place where the seconds
  // ended. Second 60 is let through for a leap second, which timegm carries into the next minute.
  if (6 != sscanf(time.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute,
                  &second, &used) ||
      month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  double fraction = 0;
  int more = 0;
  // For "2026-12-24T10:00:00.250Z" used is 19, the fraction takes 4 characters, and used becomes
  // 23, where just the Z is left.
  if ('.' == time[used] && 1 == sscanf(time.c_str() + used, "%lf%n", &fraction, &more)) {
    used += more;
  }
  // The rest has to be exactly Z, so a time with an offset or with no zone is not taken for UTC.
  if ("Z" != time.substr(used)) {
    return std::nullopt;
  }
  tm utc{};
  utc.tm_year = year - 1900;
  utc.tm_mon = month - 1;
  utc.tm_mday = day;
  utc.tm_hour = hour;
  utc.tm_min = minute;
  utc.tm_sec = second;
  // timegm reads the fields as UTC; mktime would shift them by the time zone of the machine that
  // runs the report.
  return static_cast<double>(timegm(&utc)) + fraction;
}

// The image an old line's flash write read: its one input of a ROM image's size.
std::optional<std::string> OldLogImage(const json& line, const std::string& operation) {
  auto inputs = line.find("inputs");
  if ("f" != operation && "a" != operation) {
    return std::nullopt;
  }
  if (line.end() == inputs || !inputs->is_array()) {
    return std::nullopt;
  }
  for (const json& input : *inputs) {
    auto size = input.is_object() ? input.find("size") : input.end();
    if (input.is_object() && input.end() != size && size->is_number() &&
        FLASH_IMAGE_SIZE == size->get<double>()) {
      // The first input of that size decides, even when it has no sha256 to give.
      return OptionalText(input, "sha256");
    }
  }
  return std::nullopt;
}

void ReadImage(const json& line, LogEvent* event) {
  auto programmed = line.find("programmed_image");
  // An absent key marks an old line, whose image is looked up among its inputs. A null leaves the
  // image empty without that search.
  if (line.end() == programmed) {
    event->imageSha256 = OldLogImage(line, event->operation);
  } else if (programmed->is_object()) {
    event->imageSha256 = OptionalText(*programmed, "sha256");
  }
  auto inputs = line.find("inputs");
  // Without this return, an input that has no sha256 would compare equal to the empty imageSha256
  // and be listed as its file.
  if (!event->imageSha256 || line.end() == inputs || !inputs->is_array()) {
    return;
  }
  for (const json& input : *inputs) {
    if (input.is_object() && OptionalText(input, "sha256") == event->imageSha256) {
      event->imageNames.push_back(Text(input, "name"));
    }
  }
}

// The outcome: the failure's code in logs that give one, the status in older ones.
bool ReadOutcome(const json& line, LogEvent* event) {
  auto failure = line.find("failure");
  // failure decides over status when a line has both: null is success, an object is a failure. A
  // value of any other type falls through to status.
  if (line.end() != failure && (failure->is_null() || failure->is_object())) {
    event->failed = failure->is_object();
    if (event->failed) {
      event->failureCode = Text(*failure, "code");
    }
    return true;
  }
  auto status = line.find("status");
  if (line.end() != status && status->is_number()) {
    event->failed = 0 != status->get<double>();
    return true;
  }
  return false;
}

void ReadEndKeys(const json& line, LogEvent* event) {
  event->serialBefore = OptionalText(line, "serial_before");
  event->serialAfter = OptionalText(line, "serial_after");
  event->serialTyped = OptionalText(line, "serial_typed");
  event->biosVersionAfter = OptionalText(line, "bios_version_after");
  auto duration = line.find("duration_s");
  // A negative duration is dropped and leaves 0, so an operation cannot end before its start.
  if (line.end() != duration && duration->is_number() && duration->get<double>() >= 0) {
    event->durationSeconds = duration->get<double>();
  }
  ReadImage(line, event);
}

}  // namespace

ParsedLine ParseLogLine(std::string_view text, const std::string& file, size_t line) {
  // The last argument turns exceptions off, so broken JSON comes back as a discarded value.
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) {
    return std::string("not a whole JSON line (torn or cut short?)");
  }
  if (!parsed.is_object()) {
    return std::string("not a JSON object");
  }
  LogEvent event;
  event.file = file;
  event.line = line;
  auto kind = parsed.find("event");
  if (parsed.end() == kind) {
    event.ownBegin = true;
  } else if (kind->is_string() && "begin" == kind->get<std::string>()) {
    event.kind = EventKind::BEGIN;
  } else if (!kind->is_string() || "end" != kind->get<std::string>()) {
    return std::string("\"event\" is neither \"begin\" nor \"end\"");
  }
  event.runId = Text(parsed, "run_id");
  // A line without run_id is marked as its own begin as well, whatever its event key says.
  event.ownBegin = event.ownBegin || event.runId.empty();
  event.time = Text(parsed, "time");
  event.ioAddress = Text(parsed, "io_address");
  if (event.time.empty() || event.ioAddress.empty()) {
    return std::string("no \"time\" or no \"io_address\"");
  }
  // An unreadable time does not reject the line: the event keeps the text and has no epochSeconds.
  event.epochSeconds = EpochSeconds(event.time);
  event.host = Text(parsed, "host");
  event.where = Text(parsed, "where");
  event.operation = Text(parsed, "operation");
  if (EventKind::END == event.kind) {
    if (!ReadOutcome(parsed, &event)) {
      return std::string("an end line with neither \"failure\" nor \"status\"");
    }
    ReadEndKeys(parsed, &event);
  }
  return event;
}

namespace {

// The next line of in, without its line end; false at the end of the input.
// A line longer than MAX_LINE_BYTES is read to its end but not kept.
bool NextLine(std::istream& in, std::string* line, bool* tooLong) {
  line->clear();
  *tooLong = false;
  std::streambuf* buffer = in.rdbuf();
  bool any = false;
  // sbumpc returns a byte as a non-negative int, so 0xFF is not mistaken for the end of the input.
  for (int c = buffer->sbumpc(); std::char_traits<char>::eof() != c; c = buffer->sbumpc()) {
    any = true;
    if ('\n' == c) {
      return true;
    }
    if (line->size() < MAX_LINE_BYTES) {
      line->push_back(static_cast<char>(c));
    } else {
      *tooLong = true;
    }
  }
  // A last line without a line end still counts: "a\nb" gives two lines, "a\n" one.
  return any;
}

bool IsBlank(const std::string& line) {
  // The carriage return is listed for files with CRLF line ends, whose empty lines hold just that.
  return std::string::npos == line.find_first_not_of(" \t\r");
}

}  // namespace

void ReadLog(std::istream& in, const std::string& name, LogContents* contents) {
  std::string text;
  bool tooLong = false;
  // Starts over for each log, unlike contents->lines, which adds up over all of them.
  size_t number = 0;
  while (NextLine(in, &text, &tooLong)) {
    ++number;
    ++contents->lines;
    // Comes before the other checks because text then holds just the first MAX_LINE_BYTES of the
    // line.
    if (tooLong) {
      contents->malformed.push_back({name, number, "longer than any line txpflash writes"});
      continue;
    }
    if (IsBlank(text)) {
      continue;
    }
    ParsedLine parsed = ParseLogLine(text, name, number);
    if (auto* reason = std::get_if<std::string>(&parsed)) {
      contents->malformed.push_back({name, number, *reason});
    } else {
      contents->events.push_back(std::move(std::get<LogEvent>(parsed)));
    }
  }
}

}  // namespace txpreport
