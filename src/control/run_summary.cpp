/*
 * Keeps one row for each adapter of a run, prints the rows as a table on standard error, and turns
 * a failed row into advice for the operator. SummaryBegin lays the rows out before the first
 * operation; when an operation ends, SummaryRowOfOperation condenses its record into a row, and
 * SummaryAdapterEnded files that row under the adapter's I/O address. SummaryPrint and
 * SummarySayNextSteps then read the filed rows, while SayNextStep can also be given a row
 * directly. The rows are shared static state, so SummaryBegin has to come first.
 */
#include "control/run_summary.h"

#include <cstdio>
#include <cstring>

#include "base/stop_request.h"
#include "common/failure_codes.h"
#include "common/messages.h"
#include "common/operation_record.h"
#include "common/operations.h"
#include "common/run_context.h"
#include "flash/flash_files.h"
#include "novram/nvram_image.h"
#include "novram/serial_number.h"
#include "program_state.h"
#include "run_flags.h"

namespace {

constexpr int SUMMARY_ROWS = MAX_ADAPTERS;

// Only the first RowCount entries belong to the current run; they stand in the order of the table
// given to SummaryBegin.
SummaryRow Rows[SUMMARY_ROWS];
int RowCount = 0;

// A failure that noted no reason of its own: a stop, a NOVRAM whose image
// the operation could not use (read before any write), or something else.
int UnnotedFailureCode() {
  // The stop is tested first: a stopped operation whose NOVRAM was also invalid is reported as
  // stopped, which spares the operator advice to rewrite the NOVRAM.
  if (StopWasRequested()) {
    return FAILURE_STOPPED;
  }
  // An image that was never read proves nothing about the chip, so only one that was read and
  // found invalid counts as the cause.
  const RecordedNvram& before = CurrentRecord().nvramBefore;
  return before.read && !before.valid ? FAILURE_NVRAM_INVALID : FAILURE_OTHER;
}

const char* ResultText(const SummaryRow& row) {
  switch (row.result) {
    case SUMMARY_DONE:
      return row.stoppedAfterVerified ? "done (stopped after it verified)" : "done";
    case SUMMARY_FAILED:
      return "FAILED";
    default:
      return "not started";
  }
}

// The failure's words, with the sector, the address or the file its row names.
void DescribeFailure(const SummaryRow& row, char* text, size_t size) {
  const FailureKind& kind = FailureKindOf(row.failureCode);
  const char* file = '\0' != row.failureFile[0] ? row.failureFile : "a definition or value file";
  // A kind without words adds nothing to the row, not even the colon.
  if ('\0' == kind.text[0]) {
    text[0] = '\0';
    return;
  }
  switch (kind.detail) {
    case FAILURE_SHOWS_SECTOR:
      snprintf(text, size, ": %s %d", kind.text, row.failureSector);
      break;
    case FAILURE_SHOWS_ADDRESS:
      // The address is padded to five hex digits: 0x1F00 prints as 0x01F00.
      snprintf(text, size, ": %s 0x%05lX", kind.text, row.failureAddress);
      break;
    case FAILURE_SHOWS_FILE:
      snprintf(text, size, ": %s %s", file, kind.text);
      break;
    case FAILURE_SHOWS_NOTHING:
      snprintf(text, size, ": %s", kind.text);
      break;
  }
}

// Without a valid image that holds a serial number the mark byte means nothing, so the answer is
// unknown rather than absent.
int SecondChipAfter(const RecordedNvram& nvram) {
  if (!NvramHoldsSerial(nvram)) {
    return SECOND_CHIP_UNKNOWN;
  }
  return SECOND_CHIP_MARK == nvram.image[NVRAM_SECOND_CHIP] ? SECOND_CHIP_PRESENT
                                                             : SECOND_CHIP_ABSENT;
}

const char* OrDash(const char* text) { return '\0' != text[0] ? text : "-"; }

const char* SecondChipText(int secondChip) {
  switch (secondChip) {
    case SECOND_CHIP_PRESENT:
      return "yes";
    case SECOND_CHIP_ABSENT:
      return "no";
    default:
      return "-";
  }
}

// With unchanged sectors skipped, a full pass's output says nothing of what
// the pass left alone: the row counts it.
void DescribeSectors(const SummaryRow& row, char* text, size_t size) {
  text[0] = '\0';
  // SUMMARY_NO_COUNT marks an operation that did not program the flash; its row gets no counts,
  // whereas a pass that erased nothing still shows "0 programmed".
  if (CurrentRun->flashSkipUnchanged && SUMMARY_NO_COUNT != row.sectorsErased) {
    snprintf(text, size, ", %d sectors skipped, %d programmed", row.sectorsSkipped,
             row.sectorsErased);
  }
}

// The column of the second-chip mark, "yes  ", when the run read a NOVRAM
// that tells it; a run that read none has no such column.
void SecondChipColumn(const SummaryRow& row, bool shown, char* text, size_t size) {
  text[0] = '\0';
  if (shown) {
    snprintf(text, size, "%-3s  ", SecondChipText(row.secondChip));
  }
}

void PrintRow(const SummaryRow& row, bool secondChipShown) {
  char failure[SUMMARY_FILE_SIZE + 64] = "";
  if (SUMMARY_FAILED == row.result) {
    DescribeFailure(row, failure, sizeof failure);
  }
  // The column is five characters and a terminator, matching the heading's "2nd  ": a mark of "no"
  // becomes "no" and three spaces.
  char secondChip[8];
  SecondChipColumn(row, secondChipShown, secondChip, sizeof secondChip);
  char sectors[64];
  DescribeSectors(row, sectors, sizeof sectors);
  // PCI packs the device into the upper five bits of deviceFunction and the function into the
  // lower three: 0x5A prints as 0b.2.
  fprintf(stderr, "  %04X  %02x:%02x.%x  %-8s  %s%-11s  %-6s  %s%s%s\n", row.ioBase,
          row.busNumber, row.deviceFunction >> 3, row.deviceFunction & 7, OrDash(row.serial),
          secondChip, OrDash(row.versionBefore), OrDash(row.versionAfter), ResultText(row),
          failure, sectors);
}

// One known mark is enough to give every row the column; rows without one show a dash there.
bool AnySecondChipKnown() {
  for (int i = 0; i < RowCount; ++i) {
    if (SECOND_CHIP_UNKNOWN != Rows[i].secondChip) {
      return true;
    }
  }
  return false;
}

// Taking the array by reference makes the compiler reject a buffer of any other size, so the size
// passed on is the true one. Null bytes leave the text empty, which the table shows as a dash.
void KeepText(char (&text)[SUMMARY_TEXT_SIZE], const uint8_t* bytes, int length) {
  if (nullptr == bytes) {
    text[0] = '\0';
    return;
  }
  EscapeChipBytes(bytes, length, text, SUMMARY_TEXT_SIZE);
}

}  // namespace

// A run on a single adapter passes a null table with a count of 0. The table is then never read,
// SummaryAdapterEnded finds no row to fill, and SummaryPrint stays silent.
void SummaryBegin(const AdapterRecord* table, int count) {
  RowCount = count < SUMMARY_ROWS ? count : SUMMARY_ROWS;
  for (int i = 0; i < RowCount; ++i) {
    Rows[i] = SummaryRow{};
    Rows[i].ioBase = table[i].ioBase;
    Rows[i].busNumber = table[i].busNumber;
    Rows[i].deviceFunction = table[i].deviceFunction;
    Rows[i].secondChip = SECOND_CHIP_UNKNOWN;
    Rows[i].sectorsErased = SUMMARY_NO_COUNT;
    Rows[i].sectorsSkipped = SUMMARY_NO_COUNT;
  }
}

// The whole row is replaced, found by its I/O address; a row whose address is not in the table is
// dropped.
void SummaryAdapterEnded(const SummaryRow& row) {
  for (int i = 0; i < RowCount; ++i) {
    if (Rows[i].ioBase == row.ioBase) {
      Rows[i] = row;
      return;
    }
  }
}

void SummaryPrint() {
  if (RowCount < 2 || (RunFlags & FLAG_QUIET) != 0) {
    return;
  }
  // The table goes to standard error, so buffered standard output is pushed out first; otherwise
  // earlier messages could appear after the table.
  fflush(stdout);
  fprintf(stderr, "\ntxpflash: what the run did, adapter by adapter:\n");
  bool secondChipShown = AnySecondChipKnown();
  fprintf(stderr, "  I/O   PCI      serial    %sBIOS before  after   result\n",
          secondChipShown ? "2nd  " : "");
  for (int i = 0; i < RowCount; ++i) {
    PrintRow(Rows[i], secondChipShown);
  }
}

// Everything but the adapter's identity and the status comes from the record of the operation just
// ended, so the row must be taken before the next operation starts recording.
SummaryRow SummaryRowOfOperation(const AdapterRecord& adapter, uint16_t operationStatus) {
  const OperationRecord& record = CurrentRecord();
  SummaryRow row{};
  row.ioBase = adapter.ioBase;
  row.busNumber = adapter.busNumber;
  row.deviceFunction = adapter.deviceFunction;
  row.operation = OperationCode;
  row.result = STATUS_OK == operationStatus ? SUMMARY_DONE : SUMMARY_FAILED;
  // The run loop turns a stopped operation into a failure unless its chips had verified, so a row
  // still done here while a stop waits was completed in spite of it.
  row.stoppedAfterVerified = SUMMARY_DONE == row.result && StopWasRequested();
  row.failureCode = record.failure.code;
  if (SUMMARY_FAILED == row.result && FAILURE_NONE == row.failureCode) {
    row.failureCode = UnnotedFailureCode();
  }
  row.failureAddress = record.failure.address;
  row.failureSector = record.failure.sector;
  row.flashErased = record.flashEraseSent;
  // Copying at most one byte less than the field holds leaves the zero from the row's
  // initialisation as terminator, even when the recorded name is longer.
  size_t fileLength = strnlen(record.failure.file, sizeof row.failureFile - 1);
  memcpy(row.failureFile, record.failure.file, fileLength);
  const RecordedNvram* nvram = NvramAfterOperation();
  if (NvramHoldsSerial(*nvram)) {
    char serial[SERIAL_TEXT_SIZE];
    FormatSerialNumber(SerialNumberInImage(nvram->image), serial);
    snprintf(row.serial, sizeof row.serial, "%s", serial);
  }
  row.secondChip = SecondChipAfter(*nvram);
  row.flashVerified = record.flashVerified;
  // The counts are taken only from a flash pass that ran; a plain 0 would read as a pass that
  // found nothing to erase.
  row.sectorsErased = record.flashProgrammed ? static_cast<int>(record.flashSectorsErased)
                                             : SUMMARY_NO_COUNT;
  row.sectorsSkipped = record.flashProgrammed ? static_cast<int>(record.flashSectorsSkipped)
                                              : SUMMARY_NO_COUNT;
  memcpy(row.keptImage, record.keptImage, strnlen(record.keptImage, sizeof row.keptImage - 1));
  KeepText(row.versionBefore, FlashVersionBeforeOperation(), RECORD_VERSION_LENGTH);
  KeepText(row.versionAfter, FlashVersionAfterOperation(row.operation), RECORD_VERSION_LENGTH);
  return row;
}

namespace {

// The kept image goes back to the adapter it was read from, under its own name.
void SayProgramKeptImage(const SummaryRow& row) {
  Warn(
      "the flash at %04X is incomplete; program the image kept in %s with /O %s /F %X, delete it "
      "once the flash is verified, and reject the board if it fails twice\n",
      row.ioBase, row.keptImage, row.keptImage, row.ioBase);
}

// Its process printed none of this: the step names what it left.
void SayNextStepOfLostAdapter(const SummaryRow& row) {
  // If no erase was sent, or the flash had verified, its contents are whole and repeating the
  // command is enough. Otherwise the flash is incomplete, and a kept image, where there is one,
  // takes precedence over a plain /F.
  if (!row.flashErased || row.flashVerified) {
    Warn(
        "the adapter at %04X was not finished: its process ended first; run the same command "
        "again, and reject the board if it happens twice\n",
        row.ioBase);
  } else if ('\0' != row.keptImage[0]) {
    SayProgramKeptImage(row);
  } else {
    Warn(
        "the flash at %04X is incomplete; run /F %X again, and reject the board if it fails "
        "twice\n",
        row.ioBase, row.ioBase);
  }
}

// The number is asked before anything is written, so the board was left as
// it was. A /T run is done again whole: the second chip of an NXA4502 is
// marked only when its number is typed right after the first chip's.
void SayNextStepWithoutSerial(const SummaryRow& row) {
  if ((RunFlags & FLAG_DUAL_TEST) != 0) {
    Warn(
        "no serial number was entered for the adapter at %04X, so it was not programmed; run /T "
        "again, typing each board's serial number\n",
        row.ioBase);
    return;
  }
  // The command repeats what the operation would have written: for an adapter at E800 the default
  // advice reads "run /P /L E800", and after a combined NOVRAM and flash write "run /P /L /F
  // E800".
  const char* command = "/P /L";
  if (OPERATION_WRITE_NVRAM_AND_FLASH == row.operation) {
    command = "/P /L /F";
  } else if (OPERATION_UPDATE_DEFAULTS == row.operation) {
    command = "/U";  // it asks again while the NOVRAM holds no valid image
  }
  Warn(
      "no serial number was entered for the adapter at %04X, so it was not programmed; run %s "
      "%X, typing the board's serial number\n",
      row.ioBase, command, row.ioBase);
}

}  // namespace

void SayNextStep(const SummaryRow& row) {
  // A card that went before its flash was erased left no incomplete flash and
  // no kept image behind; whatever it was doing is to be done again.
  if (FAILURE_ADAPTER_GONE == row.failureCode && !row.flashErased) {
    Warn(
        "the adapter at %04X stopped answering; check that the card is seated, run the same "
        "command again, and reject the board if it happens twice\n",
        row.ioBase);
    return;
  }
  if (FAILURE_PROCESS_DIED == row.failureCode) {
    SayNextStepOfLostAdapter(row);
    return;
  }
  // An adapter that stopped answering gets this far only if its flash had been erased, so it
  // shares the advice for an incomplete flash.
  switch (row.failureCode) {
    case FAILURE_ERASE_FAILED:
    case FAILURE_PROGRAM_FAILED:
    case FAILURE_VERIFY_MISMATCH:
    case FAILURE_ADAPTER_GONE:
      if (OPERATION_UPDATE_DEFAULTS == row.operation && '\0' != row.keptImage[0]) {
        SayProgramKeptImage(row);
      } else if (OperationOf(row.operation).programsFlash) {
        Warn(
            "the flash at %04X is incomplete; run /F %X again, and reject the board if it fails "
            "twice\n",
            row.ioBase, row.ioBase);
      } else if (FAILURE_VERIFY_MISMATCH == row.failureCode) {
        Warn("the flash at %04X differs from its image; program it with /F %X\n", row.ioBase,
             row.ioBase);
      }
      break;
    case FAILURE_FILE_REFUSED:
      if ('\0' != row.keptImage[0]) {
        Warn(
            "the flash at %04X was not touched: %s holds its whole BIOS image of an earlier "
            "update; program it with /O %s /F %X and delete it once the flash is verified\n",
            row.ioBase, row.keptImage, row.keptImage, row.ioBase);
      }
      break;
    case FAILURE_NVRAM_NEVER_READY:
      Warn(
          "the NOVRAM chip at %04X never finished a write cycle: the board's EEPROM is at fault, "
          "not the value file; reject the board if /L %X fails again\n",
          row.ioBase, row.ioBase);
      break;
    case FAILURE_NVRAM_VERIFY_FAILED:
      Warn(
          "the NOVRAM at %04X did not keep what was written; run /L %X again, and reject the "
          "board if it fails twice\n",
          row.ioBase, row.ioBase);
      break;
    case FAILURE_NVRAM_INVALID:
      Warn(
          "the NOVRAM at %04X holds no valid image; write it with /P /L %X, typing the board's "
          "serial number\n",
          row.ioBase, row.ioBase);
      break;
    case FAILURE_NO_SERIAL:
      SayNextStepWithoutSerial(row);
      break;
    // Other failures, a stop among them, get no advice beyond their words in the table.
    default:
      break;
  }
}

// Unlike SayNextStepWithoutSerial, this speaks for the whole run, so it needs only the address at
// which the dialogue went unanswered.
void SayNextStepOfUnansweredDialogue(uint16_t ioBase) {
  Warn(
      "no serial number was entered for the adapter at %04X, so no adapter was programmed; run "
      "the same command again, typing each board's serial number\n",
      ioBase);
}

// Meant for runs made with RunOnCurrentAdapterLeavingNextStep; RunOnCurrentAdapter has already
// given each failure's advice, which this would repeat.
void SummarySayNextSteps() {
  for (int i = 0; i < RowCount; ++i) {
    if (SUMMARY_FAILED == Rows[i].result) {
      SayNextStep(Rows[i]);
    }
  }
}

// The image is examined only once it is known to have been read and found valid. The row's serial
// number and second-chip mark both depend on this test, so a row shows either a mark and a serial
// number or neither.
bool NvramHoldsSerial(const RecordedNvram& nvram) {
  return nvram.read && nvram.valid && ImageHoldsSerialNumber(nvram.image);
}
