// The run's summary table: what each failure code reads as in its row, and
// the key the run log gives it; and the failure table's lookups.
#include "control/run_summary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/failure_codes.h"
#include "common/run_context.h"
#include "program_state.h"

namespace {

// The device and function byte 0x08 is device 1 (0x08 >> 3), function 0 (0x08 & 7), so the second
// adapter's row reads 02:01.0. No test here reports an end for the first adapter, so its row reads
// "not started".
constexpr AdapterRecord ADAPTERS[] = {{1, 0x00, 0x300, GENERATION_1},
                                      {2, 0x08, 0x400, GENERATION_2}};

struct FailureCase {
  const char* name;
  int code;
  // RECORD_NO_ADDRESS when the failure has no address to tell; otherwise the row pads it to five
  // hexadecimal digits, so 0x42 reads 0x00042.
  long address;
  int sector;
  const char* file;
  const char* logKey;
  const char* rowEnd;  // what the row says after "FAILED"
};

// A failed erase carries both an address and a sector, and its row names the sector alone.
// FAILURE_FILE_MISSING comes twice, since its text names the file when the row has one and falls
// back to general words when it has not.
const FailureCase FAILURE_CASES[] = {
    {"EraseFailed", FAILURE_ERASE_FAILED, 0x02000, 1, "", "erase_failed",
     ": erase failed at sector 1"},
    {"ProgramFailed", FAILURE_PROGRAM_FAILED, 0x1ABCD, RECORD_NO_SECTOR, "", "program_failed",
     ": program failed at 0x1ABCD"},
    {"VerifyMismatch", FAILURE_VERIFY_MISMATCH, 0x00042, RECORD_NO_SECTOR, "", "verify_mismatch",
     ": verify mismatch at 0x00042"},
    {"NvramNeverReady", FAILURE_NVRAM_NEVER_READY, RECORD_NO_ADDRESS, RECORD_NO_SECTOR, "",
     "nvram_never_ready", ": NOVRAM write cycle never ended"},
    {"NvramInvalid", FAILURE_NVRAM_INVALID, RECORD_NO_ADDRESS, RECORD_NO_SECTOR, "",
     "nvram_invalid", ": NOVRAM holds no valid image"},
    {"NvramVerifyFailed", FAILURE_NVRAM_VERIFY_FAILED, RECORD_NO_ADDRESS, RECORD_NO_SECTOR, "",
     "nvram_verify_failed", ": NOVRAM did not keep what was written"},
    {"FileMissing", FAILURE_FILE_MISSING, RECORD_NO_ADDRESS, RECORD_NO_SECTOR, "/st/nvramfc.def",
     "file_missing", ": /st/nvramfc.def missing"},
    {"FileMissingUnnamed", FAILURE_FILE_MISSING, RECORD_NO_ADDRESS, RECORD_NO_SECTOR, "",
     "file_missing", ": a definition or value file missing"},
    {"FileRefused", FAILURE_FILE_REFUSED, RECORD_NO_ADDRESS, RECORD_NO_SECTOR, "/st/nx45rom.bin",
     "file_refused", ": /st/nx45rom.bin refused"},
    {"NoSerial", FAILURE_NO_SERIAL, RECORD_NO_ADDRESS, RECORD_NO_SECTOR, "", "no_serial",
     ": no serial number entered"},
    {"AdapterGone", FAILURE_ADAPTER_GONE, RECORD_NO_ADDRESS, RECORD_NO_SECTOR, "", "adapter_gone",
     ": the adapter no longer answers"},
    {"Stopped", FAILURE_STOPPED, RECORD_NO_ADDRESS, RECORD_NO_SECTOR, "", "stopped", ": stopped"},
    {"Platform", FAILURE_PLATFORM, RECORD_NO_ADDRESS, RECORD_NO_SECTOR, "", "platform",
     ": refused by the platform"},
    {"Other", FAILURE_OTHER, RECORD_NO_ADDRESS, RECORD_NO_SECTOR, "", "other", ""},
};

// The summary calls pass no object between them, so what they keep outlives a test; the reset on
// both sides keeps one code's run out of the next.
class SummaryFailures : public testing::TestWithParam<FailureCase> {
 protected:
  SummaryFailures() { ResetProgramState(); }
  ~SummaryFailures() override { ResetProgramState(); }
};

// The I/O base, bus and device repeat those of ADAPTERS[1], so the result belongs to the second
// adapter's line. The serial number and both versions stay zeroed by row{}, and the table shows
// them as "-".
SummaryRow FailedRow(const FailureCase& failure) {
  SummaryRow row{};
  row.ioBase = 0x400;
  row.busNumber = 2;
  row.deviceFunction = 0x08;
  row.operation = 'f';
  row.result = SUMMARY_FAILED;
  row.failureCode = failure.code;
  row.failureAddress = failure.address;
  row.failureSector = failure.sector;
  row.secondChip = SECOND_CHIP_UNKNOWN;
  row.sectorsErased = SUMMARY_NO_COUNT;
  row.sectorsSkipped = SUMMARY_NO_COUNT;
  // Copied through "%s" so that a percent sign in a name is not taken for a format; a name longer
  // than the field is cut and still terminated.
  snprintf(row.failureFile, sizeof row.failureFile, "%s", failure.file);
  return row;
}

// The adapters must be announced before one of them can end, and both come before the printing.
// The capture starts last, so the text returned is what SummaryPrint alone writes to standard
// error.
std::string PrintedSummary(const SummaryRow& row) {
  SummaryBegin(ADAPTERS, 2);
  SummaryAdapterEnded(row);
  testing::internal::CaptureStderr();
  SummaryPrint();
  return testing::internal::GetCapturedStderr();
}

TEST_P(SummaryFailures, RowNamesTheFailureAndTheLogItsKey) {
  const FailureCase& failure = GetParam();
  EXPECT_EQ(std::string("\ntxpflash: what the run did, adapter by adapter:\n") +
                "  I/O   PCI      serial    BIOS before  after   result\n"
                "  0300  01:00.0  -         -            -       not started\n"
                "  0400  02:01.0  -         -            -       FAILED" +
                failure.rowEnd + "\n",
            PrintedSummary(FailedRow(failure)));
  EXPECT_STREQ(failure.logKey, FailureKindOf(failure.code).logKey);
}

// The case's name becomes the end of the test's name, so it must be unique and made of letters and
// digits; hence FileMissingUnnamed beside FileMissing.
INSTANTIATE_TEST_SUITE_P(EveryCode, SummaryFailures, testing::ValuesIn(FAILURE_CASES),
                         [](const testing::TestParamInfo<FailureCase>& instance) {
                           return std::string(instance.param.name);
                         });

struct DoneCase {
  const char* name;
  int secondChip;
  bool skipUnchanged;
  int sectorsErased;
  int sectorsSkipped;
  bool stoppedAfterVerified;
  const char* row;
};

// The second-chip mark once a NOVRAM told it; what a pass skipping unchanged
// sectors left alone only when it skips them, since a full pass prints the
// same either way.
TEST(SummaryDone, RowShowsTheMarkAndWhatThePassSkipped) {
  // The counts add up to the 8 sectors of a pass: 8 erased and 0 skipped, or 1 and 7. The fourth
  // case asks for skipping but has no counts, so its row ends at "done", and its unknown mark
  // takes the "no" or "yes" out of the row.
  const DoneCase cases[] = {
      {"Plain", SECOND_CHIP_ABSENT, false, 8, 0, false,
       "  0400  02:01.0  n46001    no   2.00         2.05    done\n"},
      {"SecondChip", SECOND_CHIP_PRESENT, false, 8, 0, false,
       "  0400  02:01.0  n46001    yes  2.00         2.05    done\n"},
      {"Skipping", SECOND_CHIP_ABSENT, true, 1, 7, false,
       "  0400  02:01.0  n46001    no   2.00         2.05    done, 7 sectors skipped, 1 "
       "programmed\n"},
      {"NoMarkKnownNorPass", SECOND_CHIP_UNKNOWN, true, SUMMARY_NO_COUNT, SUMMARY_NO_COUNT,
       false, "  0400  02:01.0  n46001    2.00         2.05    done\n"},
      {"StoppedAfterItVerified", SECOND_CHIP_ABSENT, false, 8, 0, true,
       "  0400  02:01.0  n46001    no   2.00         2.05    done (stopped after it verified)\n"},
  };
  for (const DoneCase& test : cases) {
    SCOPED_TRACE(test.name);
    ResetProgramState();
    // Skipping is a setting of the run and not of the row, so it goes into CurrentRun, after the
    // reset so that the reset cannot undo it.
    CurrentRun->flashSkipUnchanged = test.skipUnchanged;
    SummaryRow row{};
    row.ioBase = 0x400;
    row.busNumber = 2;
    row.deviceFunction = 0x08;
    row.operation = 'f';
    row.result = SUMMARY_DONE;
    row.secondChip = test.secondChip;
    row.sectorsErased = test.sectorsErased;
    row.sectorsSkipped = test.sectorsSkipped;
    row.stoppedAfterVerified = test.stoppedAfterVerified;
    snprintf(row.serial, sizeof row.serial, "n46001");
    snprintf(row.versionBefore, sizeof row.versionBefore, "2.00");
    snprintf(row.versionAfter, sizeof row.versionAfter, "2.05");
    std::string printed = PrintedSummary(row);
    // Cuts the table down to the second adapter's row; the + 1 drops the newline searched for.
    // Were the row absent, npos + 1 would wrap to 0 and the failure would show the whole table.
    // The row must also be the last thing printed.
    EXPECT_EQ(test.row, printed.substr(printed.rfind("\n  0400") + 1));
  }
  // A plain TEST has no fixture to do this for it.
  ResetProgramState();
}

TEST(FailureKinds, UnknownCodesReadAsOtherAndEveryKeyLeadsBackToItsCode) {
  EXPECT_STREQ("none", FailureKindOf(FAILURE_NONE).logKey);
  // One code below the table, the first one past its end and one far beyond: each must give a
  // usable entry, not a read outside the table.
  for (int code : {-1, static_cast<int>(FAILURE_CODE_COUNT), 1000}) {
    EXPECT_EQ(FAILURE_OTHER, FailureKindOf(code).code) << code;
  }
  // Two kinds sharing a key would fail here, since the lookup can lead back to only one of their
  // codes. The ASSERT stops the test before a null result is dereferenced.
  for (const FailureKind& kind : FAILURE_KINDS) {
    ASSERT_NE(nullptr, FailureKindOfKey(kind.logKey)) << kind.logKey;
    EXPECT_EQ(kind.code, FailureKindOfKey(kind.logKey)->code) << kind.logKey;
  }
  // "erase" only begins the key "erase_failed": a key must match whole.
  EXPECT_EQ(nullptr, FailureKindOfKey("erase"));
  EXPECT_EQ(nullptr, FailureKindOfKey(""));
}

}  // namespace
