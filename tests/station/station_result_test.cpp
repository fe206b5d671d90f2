// The result an adapter's process hands back through the station's pipe:
// every field survives the trip, and a message cut short, too long, of another
// version or with a field out of its range is no result at all.
#include "station/station_result.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/operation_record.h"

namespace {

using station::DecodeResult;
using station::EncodeResult;
using station::RESULT_MESSAGE_LIMIT;

constexpr size_t VERSION_OFFSET = 4;  // after the magic
constexpr size_t LENGTH_OFFSET = 6;   // after the version
constexpr size_t FIELDS_OFFSET = 10;  // after the length

// Every field set, to values whose bytes differ, at the limits of their types
// where a sign or a width could be lost on the way.
AdapterOutcome FullOutcome() {
  AdapterOutcome outcome{};
  outcome.status = 0xFFFE;
  outcome.logWritten = true;
  SummaryRow& row = outcome.row;
  row.ioBase = 0x0300;
  row.busNumber = 0xFF;
  row.deviceFunction = 0x0B;
  row.operation = 'u';
  row.result = SUMMARY_FAILED;
  row.failureCode = FAILURE_OTHER;
  row.failureAddress = -1;
  row.failureSector = 0x7FFFFFFF;
  row.flashErased = true;
  memset(row.failureFile, 'f', sizeof row.failureFile - 1);
  row.failureFile[sizeof row.failureFile - 1] = '\0';
  strcpy(row.serial, "n45001");
  strcpy(row.versionBefore, "3.14");
  strcpy(row.versionAfter, "\xC3\xA9");
  row.stoppedAfterVerified = true;
  row.flashVerified = true;
  row.secondChip = SECOND_CHIP_UNKNOWN;
  row.sectorsErased = 0x7FFFFFFF;
  row.sectorsSkipped = SUMMARY_NO_COUNT;
  strcpy(row.keptImage, "flash0300.tmp");
  return outcome;
}

void ExpectSameOutcome(const AdapterOutcome& expected, const AdapterOutcome& actual) {
  EXPECT_EQ(expected.status, actual.status);
  EXPECT_EQ(expected.logWritten, actual.logWritten);
  const SummaryRow& a = expected.row;
  const SummaryRow& b = actual.row;
  EXPECT_EQ(a.ioBase, b.ioBase);
  EXPECT_EQ(a.busNumber, b.busNumber);
  EXPECT_EQ(a.deviceFunction, b.deviceFunction);
  EXPECT_EQ(a.operation, b.operation);
  EXPECT_EQ(a.result, b.result);
  EXPECT_EQ(a.failureCode, b.failureCode);
  EXPECT_EQ(a.failureAddress, b.failureAddress);
  EXPECT_EQ(a.failureSector, b.failureSector);
  EXPECT_EQ(a.flashErased, b.flashErased);
  EXPECT_STREQ(a.failureFile, b.failureFile);
  EXPECT_STREQ(a.serial, b.serial);
  EXPECT_STREQ(a.versionBefore, b.versionBefore);
  EXPECT_STREQ(a.versionAfter, b.versionAfter);
  EXPECT_EQ(a.stoppedAfterVerified, b.stoppedAfterVerified);
  EXPECT_EQ(a.flashVerified, b.flashVerified);
  EXPECT_EQ(a.secondChip, b.secondChip);
  EXPECT_EQ(a.sectorsErased, b.sectorsErased);
  EXPECT_EQ(a.sectorsSkipped, b.sectorsSkipped);
  EXPECT_STREQ(a.keptImage, b.keptImage);
}

std::string Fault(const std::string& message) {
  std::string fault;
  EXPECT_FALSE(DecodeResult(message, &fault).has_value());
  return fault;
}

TEST(StationResult, EveryFieldSurvivesTheRoundTrip) {
  for (const AdapterOutcome& outcome : {AdapterOutcome{}, FullOutcome()}) {
    std::string fault = "unset";
    auto decoded = DecodeResult(EncodeResult(outcome), &fault);
    ASSERT_TRUE(decoded.has_value()) << fault;
    EXPECT_EQ("", fault);
    ExpectSameOutcome(outcome, *decoded);
  }
}

TEST(StationResult, EveryMessageCutShortIsRefused) {
  std::string whole = EncodeResult(FullOutcome());
  for (size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_EQ("a result cut short", Fault(whole.substr(0, length)));
  }
}

TEST(StationResult, AMessageOfAnotherVersionOrNoResultIsRefused) {
  std::string message = EncodeResult(FullOutcome());
  message[VERSION_OFFSET] = 2;
  EXPECT_EQ("a result of encoding version 2, not 1", Fault(message));
  message[VERSION_OFFSET + 1] = 1;
  EXPECT_EQ("a result of encoding version 258, not 1", Fault(message));
  EXPECT_EQ("something that is not a result", Fault("TXPQ" + message.substr(4)));
  std::string rawBytes(sizeof(AdapterOutcome), '\0');
  EXPECT_EQ("something that is not a result", Fault(rawBytes));
}

TEST(StationResult, MoreThanOneWholeResultIsRefused) {
  std::string message = EncodeResult(FullOutcome());
  EXPECT_EQ("more than a result", Fault(message + '\0'));
  EXPECT_EQ("more than a result", Fault(message + message));
  EXPECT_EQ("more than a result", Fault(std::string(RESULT_MESSAGE_LIMIT + 1, 'T')));
  // A header that gives a length beyond any result.
  std::string endless = message;
  for (size_t i = LENGTH_OFFSET; i < FIELDS_OFFSET; ++i) {
    endless[i] = static_cast<char>(0xFF);
  }
  EXPECT_EQ("more than a result", Fault(endless));
  // Fields that end before the length the header gives.
  std::string padded = message + '\0';
  padded[LENGTH_OFFSET] = static_cast<char>(padded[LENGTH_OFFSET] + 1);
  EXPECT_EQ("more than a result", Fault(padded));
}

// The fields the summary reads as a choice or a text: a value the parent could
// mistake for another, or a text its row cannot hold, refuses the message.
TEST(StationResult, AFieldOutOfItsRangeIsRefused) {
  const size_t logWritten = FIELDS_OFFSET + 2;
  const size_t result = logWritten + 1 + 2 + 1 + 1 + 1;
  const size_t failureCode = result + 4;
  const size_t flashErased = failureCode + 4 + 8 + 4;
  const size_t failureFileLength = flashErased + 1;
  struct Case {
    const char* name;
    size_t offset;
    char value;
  };
  for (const Case& bad : {Case{"logWritten", logWritten, 2}, Case{"result", result, 3},
                          Case{"negative result", result + 3, '\x80'},
                          Case{"failureCode", failureCode, FAILURE_CODE_COUNT},
                          Case{"flashErased", flashErased, '\xFF'},
                          Case{"failureFile's NUL", failureFileLength + 2 + 7, '\0'}}) {
    SCOPED_TRACE(bad.name);
    std::string message = EncodeResult(FullOutcome());
    message[bad.offset] = bad.value;
    EXPECT_EQ("a result with a field out of its range", Fault(message));
  }
  // A text as long as its field, with no room for the terminating NUL.
  AdapterOutcome outcome = FullOutcome();
  std::string message = EncodeResult(outcome);
  std::string longer = message.substr(0, failureFileLength) + '\x00' + '\x01' +
                       std::string(256, 'f') + message.substr(failureFileLength + 2 + 255);
  longer[LENGTH_OFFSET] = static_cast<char>(longer[LENGTH_OFFSET] + 1);
  EXPECT_EQ("a result with a field out of its range", Fault(longer));
}

}  // namespace
