// The serial number an adapter's process asks its station for and the answer:
// every field of the answer survives the trip, and a message cut short, of
// another kind, of another version or with more than it should hold is none.
#include "station/station_serial_request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using station::DecodeSerialAnswer;
using station::DecodeSerialRequest;
using station::EncodeSerialAnswer;
using station::EncodeSerialRequest;
using station::SerialMessageLength;

constexpr size_t VERSION_OFFSET = 4;  // after the magic

// Every field set, the texts as long as they can be.
DialogueSerial FullAnswer() {
  DialogueSerial answer{};
  answer.given = true;
  answer.value = 2599999;
  answer.secondChip = true;
  memset(answer.line, 'l', sizeof answer.line - 1);
  memset(answer.said, 's', sizeof answer.said - 1);
  answer.operatorWaitNanoseconds = INT64_MAX;
  return answer;
}

TEST(SerialRequest, EveryFieldOfTheAnswerSurvivesTheTrip) {
  DialogueSerial sent = FullAnswer();
  std::string message = EncodeSerialAnswer(sent);
  EXPECT_EQ(message.size(), SerialMessageLength(message));
  std::optional<DialogueSerial> got = DecodeSerialAnswer(message);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->given);
  EXPECT_EQ(sent.value, got->value);
  EXPECT_TRUE(got->secondChip);
  EXPECT_STREQ(sent.line, got->line);
  EXPECT_STREQ(sent.said, got->said);
  EXPECT_EQ(sent.operatorWaitNanoseconds, got->operatorWaitNanoseconds);
  EXPECT_EQ(0x0500, DecodeSerialRequest(EncodeSerialRequest(0x0500)));
}

TEST(SerialRequest, WhatIsNotOneWholeMessageOfItsKindIsNone) {
  std::string answer = EncodeSerialAnswer(FullAnswer());
  std::string request = EncodeSerialRequest(0x0300);
  EXPECT_FALSE(DecodeSerialAnswer(answer.substr(0, answer.size() - 1)));
  EXPECT_FALSE(DecodeSerialAnswer(answer + "x"));
  EXPECT_FALSE(DecodeSerialAnswer(request)) << "a request is no answer";
  EXPECT_FALSE(DecodeSerialRequest(answer)) << "an answer is no request";
  std::string otherVersion = request;
  otherVersion[VERSION_OFFSET] = 2;
  EXPECT_FALSE(DecodeSerialRequest(otherVersion));
  EXPECT_EQ(0u, SerialMessageLength(otherVersion));
  EXPECT_EQ(0u, SerialMessageLength(request.substr(0, 9))) << "a header cut short";
  std::string badFlag = EncodeSerialAnswer(DialogueSerial{});
  badFlag[10] = 2;  // the first field, after the header
  EXPECT_FALSE(DecodeSerialAnswer(badFlag)) << "given must be 0 or 1";
}

}  // namespace
