// What a run over several adapters did, one row per adapter in table order,
// told on standard error after the run: which boards were done, which failed
// and how, which were never reached. A row is a plain struct of fixed size, so
// that a process working on one adapter can hand it on through a pipe.
#pragma once

#include <cstdint>

#include "adapter_record.h"
#include "common/operation_record.h"

constexpr int SUMMARY_NOT_STARTED = 0;
constexpr int SUMMARY_DONE = 1;
constexpr int SUMMARY_FAILED = 2;

constexpr int SUMMARY_TEXT_SIZE = 24;
constexpr int SUMMARY_FILE_SIZE = 256;

// The NXA4502 second-chip mark of the NOVRAM after the operation.
constexpr int SECOND_CHIP_UNKNOWN = -1;
constexpr int SECOND_CHIP_ABSENT = 0;
constexpr int SECOND_CHIP_PRESENT = 1;

constexpr int SUMMARY_NO_COUNT = -1;  // no programming pass ran

struct SummaryRow {
  uint16_t ioBase;
  uint8_t busNumber;
  uint8_t deviceFunction;
  char operation;      // the operation letter
  int result;          // SUMMARY_NOT_STARTED, SUMMARY_DONE or SUMMARY_FAILED
  int failureCode;     // FAILURE_* of common/failure_codes.h
  long failureAddress;
  int failureSector;
  bool flashErased;  // an erase command reached the flash: it may no longer hold what it held
  bool stoppedAfterVerified;  // done: a stop came once its chips had verified
  bool flashVerified;         // a verification of the flash passed
  char failureFile[SUMMARY_FILE_SIZE];    // empty when no file is named
  char serial[SUMMARY_TEXT_SIZE];         // empty when the NOVRAM holds none
  char versionBefore[SUMMARY_TEXT_SIZE];  // empty when not known
  char versionAfter[SUMMARY_TEXT_SIZE];
  int secondChip;     // SECOND_CHIP_*
  int sectorsErased;  // what the programming pass did, SUMMARY_NO_COUNT when none ran
  int sectorsSkipped;
  char keptImage[SUMMARY_FILE_SIZE];  // the kept image an update left, or the one that
                                      // refused the operation; empty when none
};

// A row for every adapter of the table, none of them started yet.
void SummaryBegin(const AdapterRecord* table, int count);
// Fills the row of row.ioBase.
void SummaryAdapterEnded(const SummaryRow& row);
// The table on standard error, when the run covered more than one adapter and
// is not quiet.
void SummaryPrint();
// The row of the adapter whose operation just ended, from what it noted.
SummaryRow SummaryRowOfOperation(const AdapterRecord& adapter, uint16_t operationStatus);
// What the operator should do after a chip failed, on standard error: a flash
// left incomplete, a NOVRAM that did not take its image; and the command that
// programs a board whose serial number was not entered. The messages of the
// other failures already name what to mend.
void SayNextStep(const SummaryRow& row);
// The next step of a run that asks every serial number before any adapter
// starts (station mode), when the answer for the adapter at ioBase was empty.
void SayNextStepOfUnansweredDialogue(uint16_t ioBase);
// The next step of every adapter that failed, in table order.
void SummarySayNextSteps();
// The image was read, is valid and holds a serial number (is not erased).
bool NvramHoldsSerial(const RecordedNvram& nvram);
