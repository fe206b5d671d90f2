#include "station/station_result.h"

#include <cstring>
#include <type_traits>

#include "common/operation_record.h"
#include "station/station_encoding.h"

namespace station {
namespace {

constexpr char MAGIC[4] = {'T', 'X', 'P', 'R'};
constexpr size_t HEADER_SIZE = sizeof MAGIC + sizeof(uint16_t) + sizeof(uint32_t);

void PutRow(const SummaryRow& row, Writer* out) {
  out->Put(row.ioBase);
  out->Put(row.busNumber);
  out->Put(row.deviceFunction);
  out->Put(static_cast<uint8_t>(row.operation));
  out->Put(static_cast<int32_t>(row.result));
  out->Put(static_cast<int32_t>(row.failureCode));
  out->Put(static_cast<int64_t>(row.failureAddress));
  out->Put(static_cast<int32_t>(row.failureSector));
  out->Put(static_cast<uint8_t>(row.flashErased));
  out->PutText(row.failureFile);
  out->PutText(row.serial);
  out->PutText(row.versionBefore);
  out->PutText(row.versionAfter);
  out->Put(static_cast<uint8_t>(row.stoppedAfterVerified));
  out->Put(static_cast<uint8_t>(row.flashVerified));
  out->Put(static_cast<int32_t>(row.secondChip));
  out->Put(static_cast<int32_t>(row.sectorsErased));
  out->Put(static_cast<int32_t>(row.sectorsSkipped));
  out->PutText(row.keptImage);
}

SummaryRow TakeRow(Reader* in) {
  SummaryRow row{};
  row.ioBase = in->Take<uint16_t>();
  row.busNumber = in->Take<uint8_t>();
  row.deviceFunction = in->Take<uint8_t>();
  row.operation = static_cast<char>(in->Take<uint8_t>());
  row.result = in->TakeInt(SUMMARY_NOT_STARTED, SUMMARY_FAILED);
  row.failureCode = in->TakeInt(FAILURE_NONE, FAILURE_CODE_COUNT - 1);
  row.failureAddress = static_cast<long>(in->Take<int64_t>());
  row.failureSector = in->Take<int32_t>();
  row.flashErased = in->TakeBool();
  in->TakeText(row.failureFile);
  in->TakeText(row.serial);
  in->TakeText(row.versionBefore);
  in->TakeText(row.versionAfter);
  row.stoppedAfterVerified = in->TakeBool();
  row.flashVerified = in->TakeBool();
  row.secondChip = in->TakeInt(SECOND_CHIP_UNKNOWN, SECOND_CHIP_PRESENT);
  row.sectorsErased = in->TakeInt(SUMMARY_NO_COUNT, INT32_MAX);
  row.sectorsSkipped = in->TakeInt(SUMMARY_NO_COUNT, INT32_MAX);
  in->TakeText(row.keptImage);
  return row;
}

std::string VersionFault(uint16_t version) {
  return "a result of encoding version " + std::to_string(version) + ", not " +
         std::to_string(RESULT_ENCODING_VERSION);
}

// What is wrong with the header, or empty when the message is one whole
// message of this version.
std::string HeaderFault(std::string_view message) {
  if (message.size() > RESULT_MESSAGE_LIMIT) {
    return "more than a result";
  }
  if (message.size() < HEADER_SIZE) {
    return "a result cut short";
  }
  if (0 != memcmp(message.data(), MAGIC, sizeof MAGIC)) {
    return "something that is not a result";
  }
  Reader header(message.substr(sizeof MAGIC, HEADER_SIZE - sizeof MAGIC));
  uint16_t version = header.Take<uint16_t>();
  uint32_t length = header.Take<uint32_t>();
  if (RESULT_ENCODING_VERSION != version) {
    return VersionFault(version);
  }
  if (length > RESULT_MESSAGE_LIMIT - HEADER_SIZE || message.size() > HEADER_SIZE + length) {
    return "more than a result";
  }
  if (message.size() < HEADER_SIZE + length) {
    return "a result cut short";
  }
  return "";
}

}  // namespace

std::string EncodeResult(const AdapterOutcome& outcome) {
  Writer fields;
  fields.Put(outcome.status);
  fields.Put(static_cast<uint8_t>(outcome.logWritten));
  PutRow(outcome.row, &fields);
  std::string payload = fields.Take();
  Writer header;
  for (char c : MAGIC) {
    header.Put(c);
  }
  header.Put(RESULT_ENCODING_VERSION);
  header.Put(static_cast<uint32_t>(payload.size()));
  return header.Take() + payload;
}

std::optional<AdapterOutcome> DecodeResult(std::string_view message, std::string* fault) {
  *fault = HeaderFault(message);
  if (!fault->empty()) {
    return std::nullopt;
  }
  Reader in(message.substr(HEADER_SIZE));
  AdapterOutcome outcome{};
  outcome.status = in.Take<uint16_t>();
  outcome.logWritten = in.TakeBool();
  outcome.row = TakeRow(&in);
  if (in.cutShort()) {
    *fault = "a result cut short";
  } else if (!in.atEnd()) {
    *fault = "more than a result";
  } else if (in.outOfRange()) {
    *fault = "a result with a field out of its range";
  }
  if (!fault->empty()) {
    return std::nullopt;
  }
  return outcome;
}

}  // namespace station
