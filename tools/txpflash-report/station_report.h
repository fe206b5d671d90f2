// What a station's logs say about the boards it programmed, gathered into the
// report's tables. A board is its serial number (the NXA4502's two chips are
// one board) seen at a station and slot; its attempts are the runs that
// worked on it. Only the chosen days are kept while the logs stream past: by
// default the last day they show, so that memory follows one day's boards
// however long the logs are.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/txpflash-report/log_reader.h"

namespace txpreport {

enum class Result { DONE, FAILED, CUT };

// One operation on one adapter, from its begin line to its end line.
struct Operation {
  std::string runId;
  std::string station;
  std::string operatorName;
  std::string host;
  std::string where;
  std::string ioAddress;
  int generation = 0;
  std::string operation;
  std::string time;  // its start, as logged
  double epochSeconds = 0;
  double durationSeconds = 0;
  double operatorWaitSeconds = 0;
  Result result = Result::CUT;
  std::string failureCode;
  std::optional<std::string> serial;  // what the NOVRAM held afterwards, else typed, else before
  std::optional<std::string> serialBefore;
  std::optional<std::string> serialTyped;
  std::optional<std::string> serialAfter;
  bool secondChip = false;
  std::optional<std::string> biosVersionAfter;
  std::optional<ImageSeen> image;
  std::optional<bool> verified;
  size_t log = 0;  // its last line's place
  size_t line = 0;
};

// The operations of one run on one board: one adapter, or both chips of an
// NXA4502.
struct Attempt {
  std::string runId;
  std::vector<size_t> operations;  // indexes into StationReport::operations
  Result result = Result::DONE;    // the worst of them
  std::string failureCode;         // the first failure's
};

struct Board {
  std::string serial;              // empty for a board no operation gave a serial number
  std::vector<std::string> slots;  // SlotName of each adapter it was seen in
  std::vector<Attempt> attempts;   // in time order
  size_t state = 0;                // the operation that says what the board holds now
  bool sharesSerial = false;       // another board carries the same serial number
  std::optional<ImageSeen> image;  // the last image programmed or meant for it
  std::optional<bool> verified;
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

struct StationReport {
  std::vector<std::string> logs;
  size_t lines = 0;
  std::vector<MalformedLine> malformed;
  std::string firstDay, lastDay;      // the days covered, empty when no operation is
  size_t operationsOutside = 0;       // operations of the logs outside the days covered
  std::vector<Operation> operations;  // in start order
  std::vector<Board> boards;          // by serial number
  std::vector<size_t> attention;      // boards whose last result needs a look
  std::vector<DaySummary> days;
  std::map<std::string, std::vector<size_t>> duplicates;  // serial: its boards
  std::vector<ImageUse> images;
  std::set<std::string> stations;
  std::set<std::string> operators;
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

  Window window_;
  StationReport report_;
  std::map<std::pair<std::string, std::string>, size_t> waiting_;  // run and I/O address
};

const char* ResultName(Result result);

// The operation's slot, as the tables and the timeline name it: the station,
// the machine directory's name or the PCI location, and the I/O address.
std::string SlotName(const Operation& operation);

// Why a board is on the list of those that need attention.
// Empty for a board that needs none.
std::string AttentionReason(const Board& board);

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
