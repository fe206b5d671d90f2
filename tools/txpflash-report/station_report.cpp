#include "tools/txpflash-report/station_report.h"

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <utility>

namespace txpreport {
namespace {

std::string DayOf(const std::string& time) { return time.substr(0, 10); }

Operation OperationOf(const LogEvent& event) {
  Operation operation;
  operation.runId = event.runId;
  operation.station = event.station;
  operation.operatorName = event.operatorName;
  operation.host = event.host;
  operation.where = event.where;
  operation.ioAddress = event.ioAddress;
  operation.generation = event.generation;
  operation.operation = event.operation;
  operation.time = event.time;
  operation.epochSeconds = event.epochSeconds.value_or(0);
  operation.log = event.log;
  operation.line = event.line;
  return operation;
}

void End(const LogEvent& end, Operation* operation) {
  operation->result = end.failed ? Result::FAILED : Result::DONE;
  operation->failureCode = end.failureCode;
  operation->durationSeconds = end.durationSeconds;
  operation->operatorWaitSeconds = std::min(end.operatorWaitSeconds, end.durationSeconds);
  operation->serialBefore = end.serialBefore;
  operation->serialAfter = end.serialAfter;
  operation->serialTyped = end.serialTyped;
  operation->serial = end.serialAfter   ? end.serialAfter
                      : end.serialTyped ? end.serialTyped
                                        : end.serialBefore;
  operation->secondChip = end.secondChip;
  operation->biosVersionAfter = end.biosVersionAfter;
  operation->image = end.image;
  operation->verified = end.verified;
  for (auto [mine, theirs] : {std::pair{&operation->station, &end.station},
                              {&operation->operatorName, &end.operatorName},
                              {&operation->host, &end.host},
                              {&operation->where, &end.where}}) {
    if (mine->empty()) {
      *mine = *theirs;
    }
  }
  if (0 == operation->generation) {
    operation->generation = end.generation;
  }
  operation->log = end.log;
  operation->line = end.line;
}

int Severity(Result result) {
  return Result::DONE == result ? 0 : Result::FAILED == result ? 1 : 2;
}

// Gives each operation its board, in time order: a serial number seen again
// in the same slot is the same board run again (unless that board was done
// and the new one held another number: one typed twice), the second chip
// of an NXA4502 joins the first of its run, and anything else is another
// board. An operation without a serial number (cut before it read one)
// belongs to the next board seen in its slot.
class BoardAssigner {
 public:
  explicit BoardAssigner(StationReport* report) : report_(*report) {}

  void Assign() {
    for (size_t i = 0; i < report_.operations.size(); ++i) {
      const Operation& operation = report_.operations[i];
      std::string slot = SlotName(operation);
      if (!operation.serial) {
        pending_[slot].push_back(i);
        continue;
      }
      size_t board = FindOrAdd(operation, slot);
      for (size_t earlier : pending_[slot]) {
        AddTo(board, earlier);
      }
      pending_.erase(slot);
      AddTo(board, i);
    }
    for (const auto& [slot, operations] : pending_) {
      report_.boards.push_back(Board{});
      for (size_t i : operations) {
        AddTo(report_.boards.size() - 1, i);
      }
    }
  }

 private:
  const Operation& Last(const Board& board) const {
    return report_.operations[board.attempts.back().operations.back()];
  }

  bool IsSecondChipOf(const Operation& operation, const Board& board) const {
    const Operation& last = Last(board);
    return operation.secondChip && 2 != operation.generation && 2 != last.generation &&
           !last.secondChip && !operation.runId.empty() && last.runId == operation.runId;
  }

  bool IsRerunOn(const Operation& operation, const std::string& slot, const Board& board) const {
    if (board.slots.end() == std::find(board.slots.begin(), board.slots.end(), slot)) {
      return false;
    }
    return !operation.serialBefore || operation.serialBefore == operation.serial ||
           Result::DONE != board.attempts.back().result;
  }

  size_t FindOrAdd(const Operation& operation, const std::string& slot) {
    std::vector<size_t>& same = bySerial_[*operation.serial];
    for (size_t board : same) {
      if (IsSecondChipOf(operation, report_.boards[board]) ||
          IsRerunOn(operation, slot, report_.boards[board])) {
        return board;
      }
    }
    same.push_back(report_.boards.size());
    report_.boards.push_back(Board{});
    report_.boards.back().serial = *operation.serial;
    return report_.boards.size() - 1;
  }

  void AddTo(size_t index, size_t operationIndex) {
    Board& board = report_.boards[index];
    const Operation& operation = report_.operations[operationIndex];
    std::string slot = SlotName(operation);
    if (board.slots.end() == std::find(board.slots.begin(), board.slots.end(), slot)) {
      board.slots.push_back(slot);
    }
    if (board.attempts.empty() || operation.runId.empty() ||
        board.attempts.back().runId != operation.runId) {
      board.attempts.push_back(Attempt{operation.runId, {}, Result::DONE, ""});
    }
    Attempt& attempt = board.attempts.back();
    attempt.operations.push_back(operationIndex);
    if (Severity(operation.result) > Severity(attempt.result)) {
      attempt.result = operation.result;
    }
    if (Result::FAILED == operation.result && attempt.failureCode.empty()) {
      attempt.failureCode = operation.failureCode;
    }
    if (!operation.secondChip || 1 == attempt.operations.size()) {
      board.state = operationIndex;
    }
    if (operation.image) {
      board.image = operation.image;
      board.verified = operation.verified;
    }
  }

  StationReport& report_;
  std::map<std::string, std::vector<size_t>> bySerial_;
  std::map<std::string, std::vector<size_t>> pending_;  // by slot
};

void SortBoards(StationReport* report) {
  auto firstTime = [report](const Board& board) {
    return report->operations[board.attempts.front().operations.front()].epochSeconds;
  };
  std::stable_sort(report->boards.begin(), report->boards.end(),
                   [&](const Board& a, const Board& b) {
                     return std::make_tuple(a.serial.empty(), a.serial, firstTime(a)) <
                            std::make_tuple(b.serial.empty(), b.serial, firstTime(b));
                   });
}

void FindDuplicates(StationReport* report) {
  std::map<std::string, std::vector<size_t>> bySerial;
  for (size_t i = 0; i < report->boards.size(); ++i) {
    if (!report->boards[i].serial.empty()) {
      bySerial[report->boards[i].serial].push_back(i);
    }
  }
  for (auto& [serial, boards] : bySerial) {
    if (boards.size() > 1) {
      for (size_t board : boards) {
        report->boards[board].sharesSerial = true;
      }
      report->duplicates[serial] = std::move(boards);
    }
  }
}

void FindAttention(StationReport* report) {
  for (size_t i = 0; i < report->boards.size(); ++i) {
    if (!AttentionReason(report->boards[i]).empty()) {
      report->attention.push_back(i);
    }
  }
}

void SummariseDays(StationReport* report) {
  std::map<std::string, DaySummary> days;
  for (const Operation& operation : report->operations) {
    ++days[DayOf(operation.time)].operations;
  }
  for (const Board& board : report->boards) {
    std::map<std::string, std::vector<const Attempt*>> byDay;
    for (const Attempt& attempt : board.attempts) {
      byDay[DayOf(report->operations[attempt.operations.front()].time)].push_back(&attempt);
    }
    for (const auto& [day, attempts] : byDay) {
      DaySummary& summary = days[day];
      ++summary.boards;
      ++(Result::DONE == attempts.back()->result ? summary.done : summary.failed);
      summary.firstPass += Result::DONE == attempts.front()->result ? 1 : 0;
      summary.retries += attempts.size() - 1;
    }
  }
  for (auto& [day, summary] : days) {
    summary.day = day;
    report->days.push_back(summary);
  }
}

void GatherImages(StationReport* report) {
  std::map<std::pair<std::string, int>, ImageUse> uses;
  for (const Board& board : report->boards) {
    if (!board.image) {
      continue;
    }
    ImageUse& use = uses[{board.image->sha256, board.image->generation}];
    if (use.image.sha256.empty() || (use.image.intended && !board.image->intended)) {
      use.image = *board.image;
    }
    ++(Result::DONE == board.attempts.back().result ? use.done : use.failed);
  }
  for (auto& [key, use] : uses) {
    report->images.push_back(std::move(use));
  }
  std::stable_sort(
      report->images.begin(), report->images.end(),
      [](const ImageUse& a, const ImageUse& b) { return a.done + a.failed > b.done + b.failed; });
}

}  // namespace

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

void ReportBuilder::Forget() {
  report_.operationsOutside += report_.operations.size();
  report_.operations.clear();
  waiting_.clear();
}

void ReportBuilder::Event(LogEvent&& event) {
  if (!event.epochSeconds) {
    Malformed({event.log, event.line, "its \"time\" is not a UTC time as txpflash writes it"});
    return;
  }
  bool starts = EventKind::BEGIN == event.kind || event.ownBegin;
  if (!Covers(DayOf(event.time))) {
    report_.operationsOutside += starts ? 1 : 0;
    return;
  }
  std::pair<std::string, std::string> key{event.runId, event.ioAddress};
  if (EventKind::BEGIN == event.kind) {
    waiting_[key] = report_.operations.size();
    report_.operations.push_back(OperationOf(event));
    return;
  }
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
  std::stable_sort(
      report.operations.begin(), report.operations.end(),
      [](const Operation& a, const Operation& b) { return a.epochSeconds < b.epochSeconds; });
  BoardAssigner(&report).Assign();
  SortBoards(&report);
  FindDuplicates(&report);
  FindAttention(&report);
  SummariseDays(&report);
  GatherImages(&report);
  for (const Operation& operation : report.operations) {
    report.stations.insert(operation.station);
    if (!operation.operatorName.empty()) {
      report.operators.insert(operation.operatorName);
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

std::string SlotName(const Operation& operation) {
  // A machine directory by its own name; a PCI location as it is.
  bool directory = !operation.where.empty() && '/' == operation.where[0];
  std::string where =
      directory ? operation.where.substr(operation.where.rfind('/') + 1) : operation.where;
  return operation.station + " " + where + " " + operation.ioAddress;
}

std::string AttentionReason(const Board& board) {
  const Attempt& last = board.attempts.back();
  std::vector<std::string> reasons;
  if (Result::FAILED == last.result) {
    reasons.push_back("failed " + (last.failureCode.empty() ? "(no code)" : last.failureCode));
  } else if (Result::CUT == last.result) {
    reasons.push_back("cut: begun, never ended");
  }
  if (board.serial.empty()) {
    reasons.push_back("no serial number");
  } else if (board.sharesSerial) {
    reasons.push_back("serial number also on another board");
  }
  return reasons.empty() ? "" : Joined(reasons);
}

std::string AttemptChain(const StationReport& report, const Board& board) {
  std::vector<std::string> chain;
  for (const Attempt& attempt : board.attempts) {
    const Operation& first = report.operations[attempt.operations.front()];
    std::string result = ResultName(attempt.result);
    if (Result::FAILED == attempt.result && !attempt.failureCode.empty()) {
      result += " " + attempt.failureCode;
    }
    chain.push_back(TimeOfDay(first.time) + " " + result);
  }
  return Joined(chain);
}

std::string Joined(const std::vector<std::string>& values) {
  std::string joined;
  for (const std::string& value : values) {
    joined += (joined.empty() ? "" : ", ") + value;
  }
  return joined.empty() ? "-" : joined;
}

std::string TimeOfDay(const std::string& time) {
  return time.size() < 19 ? time : time.substr(11, 8);
}

std::string ShortTime(const std::string& time) {
  if (time.size() < 19) {
    return time;
  }
  return time.substr(0, 10) + " " + time.substr(11, 8);
}

}  // namespace txpreport
