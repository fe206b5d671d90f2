/*
 * Gathers log lines into operations as they stream past, then turns those into boards, attempts
 * and the report's tables. Event drops lines outside the window and pairs an end with its waiting
 * begin; Finish moves the report out, so it comes after the last line. Records refer to one
 * another by index and to texts by pool id, so a list must be in its final order before anything
 * stores positions in it.
 */
#include "tools/txpflash-report/station_report.h"

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <utility>

#include "tools/txpflash-report/board_assigner.h"

namespace txpreport {
namespace {

std::string DayOf(const std::string& time) { return time.substr(0, 10); }

// By serial number (boards without one last), then by their first attempt's
// start. Boards are made in the order of their first attempts, so that
// attempt's index keeps boards of equal keys in that order: a stable sort,
// without the buffer of half the boards that std::stable_sort takes.
void SortBoards(StationReport* report) {
  auto before = [report](const Board& a, const Board& b) {
    if (a.serial != b.serial) {
      // Just one of the two lacks a serial number: a goes first if that one is b.
      if ((EMPTY_TEXT == a.serial) != (EMPTY_TEXT == b.serial)) {
        return EMPTY_TEXT == b.serial;
      }
      return report->texts.View(a.serial) < report->texts.View(b.serial);
    }
    double aTime = report->operations[report->FirstAttempt(a).first].epochSeconds;
    double bTime = report->operations[report->FirstAttempt(b).first].epochSeconds;
    return aTime != bTime ? aTime < bTime : a.firstAttempt < b.firstAttempt;
  };
  std::sort(report->boards.begin(), report->boards.end(), before);
}

// The boards are sorted by serial number, so the boards that share one stand
// side by side.
void FindDuplicates(StationReport* report) {
  std::deque<Board>& boards = report->boards;
  for (size_t first = 0, end = 0; first < boards.size(); first = end) {
    end = first + 1;
    while (end < boards.size() && boards[end].serial == boards[first].serial) {
      ++end;
    }
    // Boards without a serial number also stand in one run, but an absent number is no duplicate.
    if (EMPTY_TEXT == boards[first].serial || end - first < 2) {
      continue;
    }
    std::vector<size_t>& sharing = report->duplicates[report->Text(boards[first].serial)];
    for (size_t board = first; board < end; ++board) {
      boards[board].sharesSerial = true;
      sharing.push_back(board);
    }
  }
}

// Needs sharesSerial from FindDuplicates, since AttentionReason reads it, and stores positions, so
// the boards must not be reordered afterwards.
void FindAttention(StationReport* report) {
  for (size_t i = 0; i < report->boards.size(); ++i) {
    if (!AttentionReason(*report, report->boards[i]).empty()) {
      report->attention.push_back(i);
    }
  }
}

// A board counts once for each day on which one of its attempts started, and is judged by that
// day's attempts alone. With failed, failed, done on one day it adds 1 to boards, 1 to done, 2 to
// retries and nothing to firstPass.
void SummariseDays(StationReport* report) {
  std::map<std::string, DaySummary> days;
  for (const Operation& operation : report->operations) {
    ++days[DayOf(report->Time(operation))].operations;
  }
  for (const Board& board : report->boards) {
    std::map<std::string, std::vector<const Attempt*>> byDay;
    for (const Attempt* attempt : report->Attempts(board)) {
      byDay[DayOf(report->Time(report->operations[attempt->first]))].push_back(attempt);
    }
    for (const auto& [day, attempts] : byDay) {
      DaySummary& summary = days[day];
      ++summary.boards;
      ++(Result::DONE == attempts.back()->result ? summary.done : summary.failed);
      summary.firstPass += Result::DONE == attempts.front()->result ? 1 : 0;
      summary.retries += attempts.size() - 1;
    }
  }
  // The map runs in day order, so the list comes out oldest first; Finish takes its two ends as
  // the first and last day.
  for (auto& [day, summary] : days) {
    summary.day = day;
    report->days.push_back(summary);
  }
}

// Makes one row for each content hash and generation, so an image logged under several names or
// versions is counted together. A board counts once, by its last attempt, and a cut attempt counts
// as failed.
void GatherImages(StationReport* report) {
  std::map<std::pair<std::string, int>, ImageUse> uses;
  for (const Board& board : report->boards) {
    const ImageSeen* image = report->Image(board.image);
    if (nullptr == image) {
      continue;
    }
    ImageUse& use = uses[{image->sha256, image->generation}];
    // A new row takes the first image seen; one that was not merely intended later replaces an
    // intended one.
    if (use.image.sha256.empty() || (use.image.intended && !image->intended)) {
      use.image = *image;
    }
    ++(Result::DONE == report->LastAttempt(board).result ? use.done : use.failed);
  }
  for (auto& [key, use] : uses) {
    report->images.push_back(std::move(use));
  }
  std::stable_sort(
      report->images.begin(), report->images.end(),
      [](const ImageUse& a, const ImageUse& b) { return a.done + a.failed > b.done + b.failed; });
}

void SortOperations(std::deque<Operation>* operations) {
  auto earlier = [](const Operation& a, const Operation& b) {
    return a.epochSeconds < b.epochSeconds;
  };
  // A station's log is nearly always in start order already; sorting it
  // anyway would cost a buffer of half the operations.
  if (!std::is_sorted(operations->begin(), operations->end(), earlier)) {
    std::stable_sort(operations->begin(), operations->end(), earlier);
  }
}

}  // namespace

std::vector<const Attempt*> StationReport::Attempts(const Board& board) const {
  std::vector<const Attempt*> chain;
  for (Index at = board.firstAttempt; NONE != at; at = attempts[at].next) {
    chain.push_back(&attempts[at]);
  }
  return chain;
}

std::vector<std::string> StationReport::Slots(const Board& board) const {
  std::vector<std::string> names;
  for (Index at = board.slots; NONE != at; at = slots[at].next) {
    names.push_back(Text(slots[at].slot));
  }
  return names;
}

// More than a test: in last-day mode a later day discards what was gathered so far. After lines of
// 2026-12-23, the first of 2026-12-24 calls Forget and moves lastDay on, and a further line of the
// 23rd is refused.
bool ReportBuilder::Covers(const std::string& day) {
  if (!window_.LastDayOnly()) {
    return (window_.since.empty() || day >= window_.since) &&
           (window_.until.empty() || day <= window_.until);
  }
  if (day < report_.lastDay) {
    return false;
  }
  if (day > report_.lastDay) {
    Forget();
    report_.lastDay = day;
  }
  return true;
}

// A later day begins: what the days before left goes, their texts and images too.
void ReportBuilder::Forget() {
  // Counted before the list is cleared. The rest must go together: imageIndexes_ and waiting_ hold
  // positions in the cleared lists, and the old text ids mean nothing in a new pool.
  report_.operationsOutside += report_.operations.size();
  report_.operations.clear();
  report_.texts = StringPool();
  report_.imagesSeen.clear();
  imageIndexes_.clear();
  waiting_.clear();
}

Index ReportBuilder::ImageOf(const std::optional<ImageSeen>& image) {
  if (!image) {
    return NONE;
  }
  // Offers the place the image would get if appended; for a key already known, try_emplace ignores
  // it and the old place is returned.
  auto [at, added] = imageIndexes_.try_emplace(
      {image->sha256, image->name, image->version, image->generation, image->intended},
      static_cast<Index>(report_.imagesSeen.size()));
  if (added) {
    report_.imagesSeen.push_back(*image);
  }
  return at->second;
}

// Sets what is known when an operation starts. The result keeps its default, CUT, until End
// replaces it, so an operation without an end line shows as cut.
Operation ReportBuilder::OperationOf(const LogEvent& event) {
  StringPool& texts = report_.texts;
  Operation operation;
  operation.runId = texts.Intern(event.runId);
  operation.station = texts.Intern(event.station);
  operation.operatorName = texts.Intern(event.operatorName);
  operation.host = texts.Intern(event.host);
  operation.where = texts.Intern(event.where);
  operation.ioAddress = texts.Intern(event.ioAddress);
  operation.generation = event.generation;
  operation.operation = texts.Intern(event.operation);
  operation.epochSeconds = event.epochSeconds.value_or(0);
  operation.time = LoggedTime::Of(event.time, operation.epochSeconds, &texts);
  operation.log = static_cast<Index>(event.log);
  operation.line = event.line;
  return operation;
}

// Adds the outcome and moves log and line on to the end line's place. For the station, operator,
// host, slot and generation, the begin line's values win and the end line's only fill gaps.
void ReportBuilder::End(const LogEvent& end, Operation* operation) {
  StringPool& texts = report_.texts;
  operation->result = end.failed ? Result::FAILED : Result::DONE;
  operation->failureCode = texts.Intern(end.failureCode);
  operation->durationSeconds = end.durationSeconds;
  // A wait longer than the whole operation is capped: 70 seconds in an operation of 60 become 60.
  operation->operatorWaitSeconds = std::min(end.operatorWaitSeconds, end.durationSeconds);
  operation->serialBefore = texts.InternOptional(end.serialBefore);
  operation->serialAfter = texts.InternOptional(end.serialAfter);
  operation->serialTyped = texts.InternOptional(end.serialTyped);
  operation->secondChip = end.secondChip;
  operation->biosVersionAfter = texts.InternOptional(end.biosVersionAfter);
  operation->image = ImageOf(end.image);
  operation->verified = end.verified;
  for (auto [mine, theirs] : {std::pair{&operation->station, &end.station},
                              {&operation->operatorName, &end.operatorName},
                              {&operation->host, &end.host},
                              {&operation->where, &end.where}}) {
    if (EMPTY_TEXT == *mine) {
      *mine = texts.Intern(*theirs);
    }
  }
  if (0 == operation->generation) {
    operation->generation = end.generation;
  }
  operation->log = static_cast<Index>(end.log);
  operation->line = end.line;
}

void ReportBuilder::Event(LogEvent&& event) {
  if (!event.epochSeconds) {
    Malformed({event.log, event.line, "its \"time\" is not a UTC time as txpflash writes it"});
    return;
  }
  // Outside the window only starts are counted, so that a begin and its end add one operation, not
  // two.
  bool starts = EventKind::BEGIN == event.kind || event.ownBegin;
  if (!Covers(DayOf(event.time))) {
    report_.operationsOutside += starts ? 1 : 0;
    return;
  }
  std::pair<std::string, std::string> key{event.runId, event.ioAddress};
  if (EventKind::BEGIN == event.kind) {
    // Taken before the push, the size is the new operation's index. A second begin with the same
    // key takes over the entry, and the first operation stays cut.
    waiting_[key] = report_.operations.size();
    report_.operations.push_back(OperationOf(event));
    return;
  }
  // An event with ownBegin set becomes an operation of its own, even when a begin with the same
  // key is waiting.
  auto begun = event.ownBegin ? waiting_.end() : waiting_.find(key);
  if (waiting_.end() == begun) {
    report_.operations.push_back(OperationOf(event));
    End(event, &report_.operations.back());
  } else {
    End(event, &report_.operations[begun->second]);
    waiting_.erase(begun);
  }
}

void ReportBuilder::Malformed(MalformedLine&& malformed) {
  report_.malformed.push_back(std::move(malformed));
}

StationReport ReportBuilder::Finish(std::vector<std::string> logs) {
  StationReport report = std::move(report_);
  report.logs = std::move(logs);
  // Sorted first, because attempts hold positions in operations; likewise the boards are sorted
  // before the duplicates and attention lists record theirs. Begins still waiting need no step
  // here, as their operations are already CUT.
  SortOperations(&report.operations);
  AssignBoards(&report);
  SortBoards(&report);
  FindDuplicates(&report);
  FindAttention(&report);
  SummariseDays(&report);
  GatherImages(&report);
  for (const Operation& operation : report.operations) {
    report.stations.insert(report.Text(operation.station));
    if (EMPTY_TEXT != operation.operatorName) {
      report.operators.insert(report.Text(operation.operatorName));
    }
  }
  if (!report.days.empty()) {
    report.firstDay = report.days.front().day;
    report.lastDay = report.days.back().day;
  }
  return report;
}

const char* ResultName(Result result) {
  switch (result) {
    case Result::DONE:
      return "done";
    case Result::FAILED:
      return "FAILED";
    case Result::CUT:
      return "cut";
  }
  return "";
}

std::string SlotName(const StationReport& report, const Operation& operation) {
  // A machine directory by its own name; a PCI location as it is.
  std::string_view where = report.texts.View(operation.where);
  if (!where.empty() && '/' == where[0]) {
    where.remove_prefix(where.rfind('/') + 1);
  }
  return report.Text(operation.station) + " " + std::string(where) + " " +
         report.Text(operation.ioAddress);
}

// Looks at the last attempt alone, so an earlier failure followed by a done attempt is no reason.
// Result and serial number can both apply, as in "failed verify_mismatch, no serial number".
std::string AttentionReason(const StationReport& report, const Board& board) {
  const Attempt& last = report.LastAttempt(board);
  std::vector<std::string> reasons;
  if (Result::FAILED == last.result) {
    reasons.push_back(
        "failed " + (EMPTY_TEXT == last.failureCode ? "(no code)" : report.Text(last.failureCode)));
  } else if (Result::CUT == last.result) {
    reasons.push_back("cut: begun, never ended");
  }
  if (EMPTY_TEXT == board.serial) {
    reasons.push_back("no serial number");
  } else if (board.sharesSerial) {
    reasons.push_back("serial number also on another board");
  }
  // Joined would turn an empty list into "-", which FindAttention would take for a reason.
  return reasons.empty() ? "" : Joined(reasons);
}

std::string AttemptChain(const StationReport& report, const Board& board) {
  std::vector<std::string> chain;
  for (const Attempt* attempt : report.Attempts(board)) {
    const Operation& first = report.operations[attempt->first];
    std::string result = ResultName(attempt->result);
    if (Result::FAILED == attempt->result && EMPTY_TEXT != attempt->failureCode) {
      result += " " + report.Text(attempt->failureCode);
    }
    chain.push_back(TimeOfDay(report.Time(first)) + " " + result);
  }
  return Joined(chain);
}

// The separator depends on the text so far, so empty values at the front add none, and a list of
// only empty values also gives "-".
std::string Joined(const std::vector<std::string>& values) {
  std::string joined;
  for (const std::string& value : values) {
    joined += (joined.empty() ? "" : ", ") + value;
  }
  return joined.empty() ? "-" : joined;
}

std::string TimeOfDay(const std::string& time) {
  // 19 characters reach to the end of the seconds. A shorter text is returned whole, since substr
  // throws when it starts past the end.
  return time.size() < 19 ? time : time.substr(11, 8);
}

std::string ShortTime(const std::string& time) {
  if (time.size() < 19) {
    return time;
  }
  return time.substr(0, 10) + " " + time.substr(11, 8);
}

}  // namespace txpreport
