// What a station's logs say about the boards it programmed, gathered into the
// report's tables. A board is its serial number (the NXA4502's two chips are
// one board) seen at a station and slot; its attempts are the runs that
// worked on it. Only the chosen days are kept while the logs stream past: by
// default the last day they show, so that memory follows one day's boards
// however long the logs are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tools/txpflash-report/log_reader.h"
#include "tools/txpflash-report/logged_time.h"
#include "tools/txpflash-report/string_pool.h"

namespace txpreport {

enum class Result : uint8_t { DONE, FAILED, CUT };

// An index into one of the report's lists; NONE for no element.
using Index = uint32_t;
constexpr Index NONE = UINT32_MAX;

// One operation on one adapter, from its begin line to its end line. A year
// of them stays in memory, so each holds numbers only: its texts are in the
// report's pool (NO_TEXT where the log gave none), its image in the report's
// list of the images seen.
struct Operation {
  double epochSeconds = 0;
  double durationSeconds = 0;
  double operatorWaitSeconds = 0;
  LoggedTime time;  // its start, as logged
  size_t line = 0;  // its last line's place
  Index log = 0;
  TextId runId = EMPTY_TEXT;
  TextId station = EMPTY_TEXT;
  TextId operatorName = EMPTY_TEXT;
  TextId host = EMPTY_TEXT;
  TextId where = EMPTY_TEXT;
  TextId ioAddress = EMPTY_TEXT;
  TextId operation = EMPTY_TEXT;
  TextId failureCode = EMPTY_TEXT;
  TextId serialBefore = NO_TEXT;
  TextId serialTyped = NO_TEXT;
  TextId serialAfter = NO_TEXT;
  TextId biosVersionAfter = NO_TEXT;
  Index image = NONE;
  int generation = 0;
  Result result = Result::CUT;
  bool secondChip = false;
  std::optional<bool> verified;

  // What the NOVRAM held afterwards, else what was typed, else what it held before.
  TextId Serial() const {
    return NO_TEXT != serialAfter   ? serialAfter
           : NO_TEXT != serialTyped ? serialTyped
                                    : serialBefore;
  }
};

// The operations of one run on one board: one adapter, or both chips of an
// NXA4502.
struct Attempt {
  TextId runId = EMPTY_TEXT;
  TextId failureCode = EMPTY_TEXT;  // the first failure's
  Index first = 0;                  // its operations, indexes into StationReport::operations
  Index last = 0;
  Index operations = 0;          // how many
  Index next = NONE;             // the board's next attempt
  Result result = Result::DONE;  // the worst of them
};

// One of the slots a board was seen in, and the board's next one.
struct SlotSeen {
  TextId slot = EMPTY_TEXT;
  Index next = NONE;
};

struct Board {
  TextId serial = EMPTY_TEXT;  // empty for a board no operation gave a serial number
  Index slots = NONE;          // the first slot it was seen in (StationReport::slots)
  Index firstAttempt = NONE;   // its attempts (StationReport::attempts), in time order
  Index lastAttempt = NONE;
  Index attempts = 0;  // how many
  Index state = 0;     // the operation that says what the board holds now
  Index image = NONE;  // the last image programmed or meant for it
  std::optional<bool> verified;
  bool sharesSerial = false;  // another board carries the same serial number
};

struct DaySummary {
  std::string day;
  size_t boards = 0;
  size_t done = 0;       // boards whose last attempt that day was done
  size_t failed = 0;     // failed or cut
  size_t firstPass = 0;  // boards whose first attempt that day was done
  size_t operations = 0;
  size_t retries = 0;  // attempts after a board's first of the day
};

struct ImageUse {
  ImageSeen image;
  size_t done = 0;    // boards whose last attempt programmed it
  size_t failed = 0;  // boards whose last attempt failed with it
};

// Which days the report covers: from since to until (days as "2026-12-24",
// both included); with neither, the last day the logs show.
struct Window {
  std::string since;
  std::string until;
  bool LastDayOnly() const { return since.empty() && until.empty(); }
};

// The lists grow one element at a time to a year's length, and are deques
// so that growing never moves (and for a while doubles) what they hold.
struct StationReport {
  std::vector<std::string> logs;
  size_t lines = 0;
  std::vector<MalformedLine> malformed;
  std::string firstDay, lastDay;      // the days covered, empty when no operation is
  size_t operationsOutside = 0;       // operations of the logs outside the days covered
  StringPool texts;                   // the texts of the operations and boards
  std::vector<ImageSeen> imagesSeen;  // the images of the operations and boards
  std::deque<Operation> operations;   // in start order
  std::deque<Attempt> attempts;       // of all boards
  std::deque<SlotSeen> slots;         // of all boards
  std::deque<Board> boards;           // by serial number
  std::vector<size_t> attention;      // boards whose last result needs a look
  std::vector<DaySummary> days;
  std::map<std::string, std::vector<size_t>> duplicates;  // serial: its boards
  std::vector<ImageUse> images;
  std::set<std::string> stations;
  std::set<std::string> operators;

  std::string Text(TextId id) const { return texts.String(id); }
  std::optional<std::string> OptionalText(TextId id) const { return texts.Optional(id); }
  std::string Time(const Operation& operation) const { return operation.time.Text(texts); }
  const ImageSeen* Image(Index image) const { return NONE == image ? nullptr : &imagesSeen[image]; }
  // The board's attempts, oldest first.
  std::vector<const Attempt*> Attempts(const Board& board) const;
  const Attempt& FirstAttempt(const Board& board) const { return attempts[board.firstAttempt]; }
  const Attempt& LastAttempt(const Board& board) const { return attempts[board.lastAttempt]; }
  // SlotName of each adapter the board was seen in.
  std::vector<std::string> Slots(const Board& board) const;
};

// Takes the logs' lines as they are read and keeps what the window covers.
class ReportBuilder : public LogSink {
 public:
  explicit ReportBuilder(Window window) : window_(std::move(window)) {}
  void Event(LogEvent&& event) override;
  void Malformed(MalformedLine&& malformed) override;
  void AddLines(size_t lines) { report_.lines += lines; }
  // Pairs what is left, sorts the operations and fills the tables.
  StationReport Finish(std::vector<std::string> logs);

 private:
  bool Covers(const std::string& day);
  void Forget();
  Operation OperationOf(const LogEvent& event);
  void End(const LogEvent& end, Operation* operation);
  Index ImageOf(const std::optional<ImageSeen>& image);

  Window window_;
  StationReport report_;
  std::map<std::pair<std::string, std::string>, size_t> waiting_;  // run and I/O address
  // sha256, name, version, generation, meant: the image's place in imagesSeen
  std::map<std::tuple<std::string, std::string, std::string, int, bool>, Index> imageIndexes_;
};

const char* ResultName(Result result);

// The operation's slot, as the tables and the timeline name it: the station,
// the machine directory's name or the PCI location, and the I/O address.
std::string SlotName(const StationReport& report, const Operation& operation);

// Why a board is on the list of those that need attention.
// Empty for a board that needs none.
std::string AttentionReason(const StationReport& report, const Board& board);

// The board's attempts, oldest first: "10:02:11 FAILED verify_mismatch, 10:09:40 done".
std::string AttemptChain(const StationReport& report, const Board& board);

// A list as the reports show it in a cell: the values with ", " between
// them, or "-" when there are none.
std::string Joined(const std::vector<std::string>& values);

// "2026-12-24T10:00:05.120Z" as "10:00:05".
std::string TimeOfDay(const std::string& time);

// "2026-12-24T10:00:05.120Z" as "2026-12-24 10:00:05".
std::string ShortTime(const std::string& time);

}  // namespace txpreport
