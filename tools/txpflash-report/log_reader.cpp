/*
 * Turns raw log bytes into LogEvents or named malformed lines. ReadLines fills one reused buffer
 * block by block, cuts it at newlines and gives each non-blank line in place to Parser::Parse,
 * whose result goes to the sink. Parse first collects the keys into event_ and some side fields,
 * in whatever order they come, and afterwards settles what depends on several keys: the kind, the
 * outcome and the image. ReadFile and ReadText differ just in how they fill the buffer, while
 * ParseLine skips the splitting.
 */
#include "tools/txpflash-report/log_reader.h"

#include <simdjson.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/run_log_keys.h"

namespace txpreport {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

constexpr double FLASH_IMAGE_SIZE = 131072;      // a whole ROM image, as /F reads it
constexpr size_t BLOCK_BYTES = 4 << 20;          // more than the longest line kept
constexpr double LONGEST_OPERATION = 7 * 86400;  // a longer duration is no time a run took

// ReadLines carries up to MAX_LINE_BYTES of an unfinished line over to the next read. Were the
// block no larger, a full carry-over would leave room for 0 bytes, and the 0 that read returns
// would pass for the end of the log.
static_assert(BLOCK_BYTES > MAX_LINE_BYTES);

// Copies the text, because simdjson's view points into storage the parser reuses for the next
// line.
std::optional<std::string> TextOf(element value) {
  std::string_view text;
  if (simdjson::SUCCESS != value.get_string().get(text)) {
    return std::nullopt;
  }
  return std::string(text);
}

std::string TextOr(element value) { return TextOf(value).value_or(std::string()); }

// Whole numbers are converted as well, so 3 and 3.0 give the same result; a number inside a string
// gives nothing.
std::optional<double> NumberOf(element value) {
  double number = 0;
  if (simdjson::SUCCESS != value.get_double().get(number)) {
    return std::nullopt;
  }
  return number;
}

std::optional<element> Member(object from, const char* key) {
  element value;
  if (simdjson::SUCCESS != from.at_key(key).get(value)) {
    return std::nullopt;
  }
  return value;
}

std::string MemberText(object from, const char* key) {
  std::optional<element> value = Member(from, key);
  return value ? TextOr(*value) : std::string();
}

// "2026-12-24T10:00:00.250Z": seconds since 1970, or nothing for other text.
std::optional<double> EpochSeconds(const std::string& time) {
  // %n is not counted in sscanf's result, so a full match is 6. It leaves in used the offset just
  // after the seconds, where a fraction or the Z must follow.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
  if (6 != sscanf(time.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute,
                  &second, &used) ||
      month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  double fraction = 0;
  int more = 0;
  // For ".250Z" this reads 0.25 and moves used on by 4, to the Z.
  if ('.' == time[used] && 1 == sscanf(time.c_str() + used, "%lf%n", &fraction, &more)) {
    used += more;
  }
  // The rest must be exactly "Z": an offset such as "+01:00" or trailing text makes the time
  // unreadable.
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
  // timegm takes the fields as UTC, where mktime would shift them by the machine's time zone. A
  // leap second, 23:59:60, becomes 00:00:00 of the next day.
  return static_cast<double>(timegm(&utc)) + fraction;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return std::string::npos == slash ? path : path.substr(slash + 1);
}

struct InputFile {
  std::string name;
  std::optional<std::string> sha256;
  std::optional<double> size;
};

}  // namespace

// One line's keys, taken in a single walk over its object.
class LogReader::Parser {
 public:
  ParsedLine Parse(const char* text, size_t length, size_t log, size_t line);

 private:
  bool TakeKey(std::string_view key, element value);
  void TakeInputs(element value);
  void TakeImage(element value, bool intended);
  bool TakeFailure(element value);
  void ResolveImage();
  std::optional<std::string> OldLogImage() const;

  simdjson::dom::parser json_;
  LogEvent event_;
  std::optional<std::string> kind_;
  // Tells an "event" that is present but not text from one that is absent; kind_ is empty in both
  // cases, but only the absent one is accepted.
  bool kindNotText_ = false;
  bool outcomeRead_ = false;
  // Held back until all keys are seen, since "failure" outranks it wherever the two stand in the
  // line.
  std::optional<double> status_;
  std::optional<ImageSeen> programmed_;
  // Preferred to programmed_ when the operation failed; after a success it is used just when
  // programmed_ is absent.
  std::optional<ImageSeen> intended_;
  std::optional<std::string> readBack_;
  std::vector<InputFile> inputs_;
};

// The text must be followed by SIMDJSON_PADDING readable bytes, because the false passed to
// json_.parse keeps simdjson from making its own padded copy. buffer_ is allocated that much
// longer than a block, and ParseLine passes a padded copy.
ParsedLine LogReader::Parser::Parse(const char* text, size_t length, size_t log, size_t line) {
  element document;
  if (simdjson::SUCCESS != json_.parse(text, length, false).get(document)) {
    return std::string("not a whole JSON line (torn or cut short?)");
  }
  object fields;
  if (simdjson::SUCCESS != document.get_object().get(fields)) {
    return std::string("not a JSON object");
  }
  // The parser serves every line, so whatever is not reset here would leak from one line into the
  // next. A new field needs its reset here too.
  event_ = LogEvent{};
  event_.log = log;
  event_.line = line;
  kind_.reset();
  kindNotText_ = false;
  outcomeRead_ = false;
  status_.reset();
  programmed_.reset();
  intended_.reset();
  readBack_.reset();
  inputs_.clear();
  for (auto field : fields) {
    TakeKey(field.key, field.value);
  }
  if (kindNotText_ || (kind_ && LOG_EVENT_BEGIN != *kind_ && LOG_EVENT_END != *kind_)) {
    return std::string("\"event\" is neither \"begin\" nor \"end\"");
  }
  event_.kind = kind_ && LOG_EVENT_BEGIN == *kind_ ? EventKind::BEGIN : EventKind::END;
  // Also set when "event" is present but the run id is missing or empty, even on a begin line.
  event_.ownBegin = !kind_ || event_.runId.empty();
  if (event_.time.empty() || event_.ioAddress.empty()) {
    return std::string("no \"time\" or no \"io_address\"");
  }
  // An unreadable time does not reject the line: the text is kept and epochSeconds stays empty.
  event_.epochSeconds = EpochSeconds(event_.time);
  if (event_.station.empty()) {
    event_.station = event_.host;
  }
  if (EventKind::END == event_.kind) {
    // The status decides just when "failure" gave no outcome. With "failure" null and "status" 1
    // the operation counts as done; with "status" 1 alone it counts as failed.
    if (!outcomeRead_ && status_) {
      event_.failed = 0 != *status_;
      outcomeRead_ = true;
    }
    if (!outcomeRead_) {
      return std::string("an end line with neither \"failure\" nor \"status\"");
    }
    // Has to follow the outcome, because the choice of image depends on event_.failed.
    ResolveImage();
  }
  return std::move(event_);
}

// Unknown keys are passed over, so a log with additional keys still reads. A known key with a
// value of the wrong type mostly counts as not given instead of rejecting the line.
bool LogReader::Parser::TakeKey(std::string_view key, element value) {
  if (LOG_KEY_EVENT == key) {
    kind_ = TextOf(value);
    kindNotText_ = !kind_;
  } else if (LOG_KEY_RUN_ID == key) {
    event_.runId = TextOr(value);
  } else if (LOG_KEY_TIME == key) {
    event_.time = TextOr(value);
  } else if (LOG_KEY_HOST == key) {
    event_.host = TextOr(value);
  } else if (LOG_KEY_STATION == key) {
    event_.station = TextOr(value);
  } else if (LOG_KEY_OPERATOR == key) {
    event_.operatorName = TextOr(value);
  } else if (LOG_KEY_WHERE == key) {
    event_.where = TextOr(value);
  } else if (LOG_KEY_IO_ADDRESS == key) {
    event_.ioAddress = TextOr(value);
  } else if (LOG_KEY_GENERATION == key) {
    event_.generation = static_cast<int>(NumberOf(value).value_or(0));
  } else if (LOG_KEY_OPERATION == key) {
    event_.operation = TextOr(value);
  } else if (LOG_KEY_SERIAL_BEFORE == key) {
    event_.serialBefore = TextOf(value);
  } else if (LOG_KEY_SERIAL_AFTER == key) {
    event_.serialAfter = TextOf(value);
  } else if (LOG_KEY_SERIAL_TYPED == key) {
    event_.serialTyped = TextOf(value);
  } else if (LOG_KEY_SECOND_CHIP_AFTER == key) {
    // value_unsafe does not check the type, so is_bool has to come first.
    event_.secondChip = value.is_bool() && value.get_bool().value_unsafe();
  } else if (LOG_KEY_BIOS_VERSION_AFTER == key) {
    event_.biosVersionAfter = TextOf(value);
  } else if (LOG_KEY_INPUTS == key) {
    TakeInputs(value);
  } else if (LOG_KEY_PROGRAMMED_IMAGE == key) {
    TakeImage(value, false);
  } else if (LOG_KEY_INTENDED_IMAGE == key) {
    TakeImage(value, true);
  } else if (LOG_KEY_FLASH_READBACK_SHA256 == key) {
    readBack_ = TextOf(value);
  } else if (LOG_KEY_VERIFIED == key) {
    event_.verified =
        value.is_bool() ? std::optional<bool>(value.get_bool().value_unsafe()) : std::nullopt;
  } else if (LOG_KEY_STATUS == key) {
    status_ = NumberOf(value);
  } else if (LOG_KEY_FAILURE == key) {
    return TakeFailure(value);
  } else if (LOG_KEY_DURATION == key || LOG_KEY_OPERATOR_WAIT == key) {
    // Text, negative numbers and anything above 604800 seconds count as 0, so that one absurd
    // value cannot swamp a sum: 700000 becomes 0, 604800 stays.
    double seconds = NumberOf(value).value_or(0);
    (LOG_KEY_DURATION == key ? event_.durationSeconds : event_.operatorWaitSeconds) =
        seconds >= 0 && seconds <= LONGEST_OPERATION ? seconds : 0;
  }
  return true;
}

// Entries that are not objects are skipped. One without a hash or size is kept with that part
// unset, and then cannot match where that part is compared.
void LogReader::Parser::TakeInputs(element value) {
  simdjson::dom::array files;
  if (simdjson::SUCCESS != value.get_array().get(files)) {
    return;
  }
  for (element file : files) {
    object entry;
    if (simdjson::SUCCESS != file.get_object().get(entry)) {
      continue;
    }
    InputFile input{MemberText(entry, LOG_KEY_NAME), std::nullopt, std::nullopt};
    if (std::optional<element> sha = Member(entry, LOG_KEY_SHA256)) {
      input.sha256 = TextOf(*sha);
    }
    if (std::optional<element> size = Member(entry, LOG_KEY_SIZE)) {
      input.size = NumberOf(*size);
    }
    inputs_.push_back(std::move(input));
  }
}

// An image object: its hash, and in newer logs the file, version and
// generation it was meant for.
void LogReader::Parser::TakeImage(element value, bool intended) {
  object image;
  if (simdjson::SUCCESS != value.get_object().get(image)) {
    return;
  }
  std::optional<element> sha = Member(image, LOG_KEY_SHA256);
  std::optional<std::string> hash = sha ? TextOf(*sha) : std::nullopt;
  // The hash is what identifies an image, so without one its name and version are dropped too.
  if (!hash) {
    return;
  }
  ImageSeen seen;
  seen.sha256 = *hash;
  seen.name = BaseName(MemberText(image, LOG_KEY_NAME));
  seen.version = MemberText(image, LOG_KEY_VERSION);
  if (std::optional<element> generation = Member(image, LOG_KEY_GENERATION)) {
    seen.generation = static_cast<int>(NumberOf(*generation).value_or(0));
  }
  seen.intended = intended;
  (intended ? intended_ : programmed_) = std::move(seen);
}

// The outcome: the failure's code in logs that give one, the status in older ones.
bool LogReader::Parser::TakeFailure(element value) {
  // Null means success and an object means failure. Any other type leaves the outcome unread, so
  // that Parse falls back on the status or, without one, reports the line as malformed.
  if (value.is_null()) {
    event_.failed = false;
    outcomeRead_ = true;
  } else if (value.is_object()) {
    event_.failed = true;
    event_.failureCode = MemberText(value.get_object().value_unsafe(), LOG_KEY_CODE);
    outcomeRead_ = true;
  }
  return true;
}

// The image an old line's flash write read: its one input of a ROM image's size.
std::optional<std::string> LogReader::Parser::OldLogImage() const {
  if ("f" != event_.operation && "a" != event_.operation) {
    return std::nullopt;
  }
  for (const InputFile& input : inputs_) {
    // The first input of this size decides; if it has no hash, no image is found.
    if (input.size && FLASH_IMAGE_SIZE == *input.size) {
      return input.sha256;
    }
  }
  return std::nullopt;
}

// The image programmed, else the one meant; its name from the input that held
// it, its version and generation from the chip where the log gives none.
void LogReader::Parser::ResolveImage() {
  // A failed pass leaves a programmed image that is only the part it took.
  std::optional<ImageSeen> image =
      (event_.failed && intended_) || !programmed_ ? intended_ : programmed_;
  // Empty here just when the line gave neither image.
  if (!image) {
    std::optional<std::string> old = OldLogImage();
    if (!old) {
      return;
    }
    image = ImageSeen{*old, "", "", 0, false};
  }
  // Goes on until a name is found, so a matching input without a name does not stop the search. An
  // input without a hash equals no image.
  for (const InputFile& input : inputs_) {
    if (image->name.empty() && input.sha256 == image->sha256) {
      image->name = BaseName(input.name);
    }
  }
  // The version on the chip afterwards describes this image just when the image was programmed and
  // the operation succeeded; otherwise it may belong to what was there before.
  if (image->version.empty() && !image->intended && !event_.failed && event_.biosVersionAfter) {
    image->version = *event_.biosVersionAfter;
  }
  if (0 == image->generation) {
    image->generation = event_.generation;
  }
  // A logged "verified" stands. Without one, the hash read back is compared with the image's, but
  // not for an image merely intended, which the flash need not hold.
  if (!event_.verified && !image->intended && readBack_) {
    event_.verified = *readBack_ == image->sha256;
  }
  event_.image = std::move(image);
}

LogReader::LogReader()
    // Left uninitialised: only the bytes read into it are ever looked at, and
    // the padding simdjson may read past a line's end needs no value.
    : parser_(std::make_unique<Parser>()),
      buffer_(new char[BLOCK_BYTES + simdjson::SIMDJSON_PADDING]) {}

// Defined here, where Parser is a complete type, as unique_ptr needs in order to delete it.
LogReader::~LogReader() = default;

ParsedLine LogReader::ParseLine(std::string_view text, size_t log, size_t line) {
  // The caller's view need not have readable bytes after it, so the line is copied with padding.
  // The copy may go once Parse returns, as the event owns its strings.
  simdjson::padded_string padded(text);
  return parser_->Parse(padded.data(), padded.size(), log, line);
}

namespace {

// True for an empty line, and for the lone carriage return that a blank line with a CRLF end
// leaves.
bool IsBlank(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (' ' != text[i] && '\t' != text[i] && '\r' != text[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Splits what fill puts into the buffer into lines. fill(at, room) stores up
// to room bytes at at and returns how many, 0 at the end, -1 on an error.
template <typename Fill>
size_t LogReader::ReadLines(size_t log, LogSink* sink, Fill fill, bool* readFailed) {
  Parser& parser = *parser_;
  char* base = buffer_.get();
  // The bytes from start to end are those read but not yet handed on.
  size_t start = 0, end = 0, lines = 0;
  bool skipping = false;  // inside a line too long to keep
  auto handle = [&](const char* text, size_t length) {
    // Counted before any check, so that blank and overlong lines keep the line numbers true to the
    // file.
    ++lines;
    // While skipping, text is just the tail of an overlong line and may itself be short. The whole
    // line is reported once, here, and reading resumes with the next.
    if (skipping || length > MAX_LINE_BYTES) {
      sink->Malformed({log, lines, "longer than any line txpflash writes"});
      skipping = false;
      return;
    }
    if (IsBlank(text, length)) {
      return;
    }
    ParsedLine parsed = parser.Parse(text, length, log, lines);
    if (auto* reason = std::get_if<std::string>(&parsed)) {
      sink->Malformed({log, lines, std::move(*reason)});
    } else {
      sink->Event(std::move(std::get<LogEvent>(parsed)));
    }
  };
  *readFailed = false;
  for (;;) {
    ssize_t got = fill(base + end, BLOCK_BYTES - end);
    if (got <= 0) {
      *readFailed = got < 0;
      break;
    }
    end += static_cast<size_t>(got);
    for (char* newline;
         nullptr != (newline = static_cast<char*>(memchr(base + start, '\n', end - start)));) {
      handle(base + start, static_cast<size_t>(newline - (base + start)));
      start = static_cast<size_t>(newline - base) + 1;
    }
    // No newline is left in this rest, so it already belongs to an overlong line and is dropped to
    // make room. A line of exactly 1048576 bytes is still kept.
    if (end - start > MAX_LINE_BYTES) {
      skipping = true;
      start = end;
    }
    // Moves the unfinished line to the front for the next read to complete. With 4194304 bytes
    // read and the last newline at offset 4194000, 303 bytes move. The ranges can overlap, hence
    // memmove.
    memmove(base, base + start, end - start);
    end -= start;
    start = 0;
  }
  // Handles a last line without a newline, also the part read before an error. The test of
  // skipping reports an overlong line whose bytes were all dropped already.
  if (end > 0 || skipping) {
    handle(base, end);
  }
  return lines;
}

// The descriptor stays the caller's to close.
size_t LogReader::ReadFile(int fd, size_t log, LogSink* sink, bool* readFailed) {
  auto fill = [fd](char* at, size_t room) {
    ssize_t got;
    do {
      // A signal can interrupt the read before any byte came; that is not an error of the file, so
      // it is tried again.
      got = read(fd, at, room);
    } while (got < 0 && EINTR == errno);
    return got;
  };
  return ReadLines(log, sink, fill, readFailed);
}

size_t LogReader::ReadText(std::string_view text, size_t log, LogSink* sink) {
  size_t offset = 0;
  auto fill = [&text, &offset](char* at, size_t room) {
    size_t count = std::min(room, text.size() - offset);
    memcpy(at, text.data() + offset, count);
    offset += count;
    return static_cast<ssize_t>(count);
  };
  // Filling from memory cannot return a negative count, so this stays false and is not passed on.
  bool readFailed = false;
  return ReadLines(log, sink, fill, &readFailed);
}

}  // namespace txpreport
