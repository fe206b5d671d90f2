/*
 * Sorts a report's operations into boards, and each board's operations into attempts, in one pass
 * over the operations. An operation with a serial number finds its board along a chain of boards
 * with that number or opens a new one; one without waits under its slot until a numbered operation
 * there takes it, and what is left becomes one board per slot at the end. Lists are linked by
 * index, with NONE as their end, so the links stay valid while the vectors grow. Nothing here
 * sorts, so the operations must already be in time order.
 */
#include "tools/txpflash-report/board_assigner.h"

#include <map>
#include <string>
#include <vector>

namespace txpreport {
namespace {

// Ranks results so that AddTo can keep the worst one of an attempt: a failure outranks done, and a
// cut outranks both.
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
  // The two tables are sized by the texts known now. Slot names interned later may get higher ids,
  // but only serial numbers are used as indexes, and those must be interned beforehand.
  explicit BoardAssigner(StationReport* report)
      : report_(*report),
        firstOfSerial_(report->texts.Size(), NONE),
        lastOfSerial_(report->texts.Size(), NONE) {}

  void Assign() {
    for (Index i = 0; i < report_.operations.size(); ++i) {
      const Operation& operation = report_.operations[i];
      TextId slot = report_.texts.Intern(SlotName(report_, operation));
      if (NO_TEXT == operation.Serial()) {
        pending_[report_.Text(slot)].push_back(i);
        continue;
      }
      Index board = FindOrAdd(operation, slot);
      // The waiting operations are older, so they are added before the current one. FindOrAdd has
      // already run by then and judged the board without them.
      if (auto earlier = pending_.find(report_.Text(slot)); pending_.end() != earlier) {
        for (Index operationIndex : earlier->second) {
          AddTo(board, operationIndex, slot);
        }
        pending_.erase(earlier);
      }
      AddTo(board, i, slot);
    }
    for (const auto& [slot, operations] : pending_) {
      report_.boards.push_back(Board{});
      for (Index i : operations) {
        AddTo(static_cast<Index>(report_.boards.size() - 1), i, report_.texts.Intern(slot));
      }
    }
  }

 private:
  const Operation& Last(const Board& board) const {
    return report_.operations[report_.LastAttempt(board).last];
  }

  // The slot is not compared, as the second chip may be in one the board has not been seen in. An
  // empty run id matches nothing.
  bool IsSecondChipOf(const Operation& operation, const Board& board) const {
    const Operation& last = Last(board);
    return operation.secondChip && 2 != operation.generation && 2 != last.generation &&
           !last.secondChip && EMPTY_TEXT != operation.runId && last.runId == operation.runId;
  }

  bool SeenIn(const Board& board, TextId slot) const {
    for (Index at = board.slots; NONE != at; at = report_.slots[at].next) {
      if (report_.slots[at].slot == slot) {
        return true;
      }
    }
    return false;
  }

  bool IsRerunOn(const Operation& operation, TextId slot, const Board& board) const {
    if (!SeenIn(board, slot)) {
      return false;
    }
    // If n45001 was done here and an operation now turns n45002 into n45001, that is another
    // board. Had the last attempt failed, it would be a rerun.
    return NO_TEXT == operation.serialBefore || operation.serialBefore == operation.Serial() ||
           Result::DONE != report_.LastAttempt(board).result;
  }

  // The boards that carry a serial number are chained, oldest first, by
  // nextOfSerial_.
  Index FindOrAdd(const Operation& operation, TextId slot) {
    TextId serial = operation.Serial();
    for (Index board = firstOfSerial_[serial]; NONE != board; board = nextOfSerial_[board]) {
      if (IsSecondChipOf(operation, report_.boards[board]) ||
          IsRerunOn(operation, slot, report_.boards[board])) {
        return board;
      }
    }
    auto added = static_cast<Index>(report_.boards.size());
    report_.boards.push_back(Board{});
    report_.boards.back().serial = serial;
    // Keeps one link per board. If boards 0 and 3 share a number, the first entry is 0, the link
    // of 0 is 3 and the last entry is 3.
    nextOfSerial_.resize(added + 1, NONE);
    (NONE == lastOfSerial_[serial] ? firstOfSerial_[serial]
                                   : nextOfSerial_[lastOfSerial_[serial]]) = added;
    lastOfSerial_[serial] = added;
    return added;
  }

  void AddSlot(Board* board, TextId slot) {
    if (SeenIn(*board, slot)) {
      return;
    }
    report_.slots.push_back(SlotSeen{slot, NONE});
    auto added = static_cast<Index>(report_.slots.size() - 1);
    // This pointer may lead into report_.slots, so the new entry is pushed before it is taken;
    // growing the vector later would leave it dangling.
    Index* last = &board->slots;
    while (NONE != *last) {
      last = &report_.slots[*last].next;
    }
    *last = added;
  }

  Attempt& AttemptFor(Board* board, const Operation& operation, Index operationIndex) {
    // Only the latest attempt can be continued. Operations without a run id each get an attempt of
    // their own.
    if (NONE == board->lastAttempt || EMPTY_TEXT == operation.runId ||
        report_.LastAttempt(*board).runId != operation.runId) {
      report_.attempts.push_back(Attempt{operation.runId, EMPTY_TEXT, operationIndex,
                                         operationIndex, 0, NONE, Result::DONE});
      auto added = static_cast<Index>(report_.attempts.size() - 1);
      (NONE == board->lastAttempt ? board->firstAttempt
                                  : report_.attempts[board->lastAttempt].next) = added;
      board->lastAttempt = added;
      ++board->attempts;
    }
    return report_.attempts[board->lastAttempt];
  }

  void AddTo(Index index, Index operationIndex, TextId slot) {
    Board& board = report_.boards[index];
    const Operation& operation = report_.operations[operationIndex];
    AddSlot(&board, slot);
    Attempt& attempt = AttemptFor(&board, operation, operationIndex);
    attempt.last = operationIndex;
    ++attempt.operations;
    if (Severity(operation.result) > Severity(attempt.result)) {
      attempt.result = operation.result;
    }
    if (Result::FAILED == operation.result && EMPTY_TEXT == attempt.failureCode) {
      attempt.failureCode = operation.failureCode;
    }
    // A second chip does not replace the first chip's operation as the board's state, unless it
    // opens the attempt.
    if (!operation.secondChip || 1 == attempt.operations) {
      board.state = operationIndex;
    }
    // An operation without an image leaves the earlier image and its verified mark in place.
    if (NONE != operation.image) {
      board.image = operation.image;
      board.verified = operation.verified;
    }
  }

  StationReport& report_;
  std::vector<Index> firstOfSerial_;  // by the serial number's TextId
  std::vector<Index> lastOfSerial_;
  std::vector<Index> nextOfSerial_;                    // by board
  std::map<std::string, std::vector<Index>> pending_;  // by slot
};

}  // namespace

// Appends to the report, so a second call on the same one would add every board again.
void AssignBoards(StationReport* report) { BoardAssigner(report).Assign(); }

}  // namespace txpreport
