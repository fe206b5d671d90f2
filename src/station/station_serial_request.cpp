/*
 * Packs a serial number request and its answer into framed byte strings and unpacks them. The
 * encoders write the fields and Framed puts the header before them; the decoders have Payload
 * check the header, then read the fields in the order written. SerialMessageLength needs no more
 * than the header.
 */
#include "station/station_serial_request.h"

#include <cstring>

#include "station/station_encoding.h"

namespace station {
namespace {

constexpr char REQUEST_MAGIC[4] = {'T', 'X', 'P', 'Q'};
constexpr char ANSWER_MAGIC[4] = {'T', 'X', 'P', 'A'};

std::string Framed(const char (&magic)[4], std::string payload) {
  Writer header;
  for (char c : magic) {
    header.Put(c);
  }
  header.Put(SERIAL_REQUEST_ENCODING_VERSION);
  header.Put(static_cast<uint32_t>(payload.size()));
  return header.Take() + payload;
}

// The fields after the header, when the message is one whole message of
// that kind and of this version.
std::optional<std::string_view> Payload(const char (&magic)[4], std::string_view message) {
  // The size check comes first so that memcmp stays within the message. A length of 0 from
  // SerialMessageLength fails too, as the message has at least 10 bytes by then.
  if (message.size() < SERIAL_HEADER_SIZE || 0 != memcmp(message.data(), magic, sizeof magic) ||
      SerialMessageLength(message) != message.size()) {
    return std::nullopt;
  }
  return message.substr(SERIAL_HEADER_SIZE);
}

}  // namespace

size_t SerialMessageLength(std::string_view header) {
  if (header.size() < SERIAL_HEADER_SIZE) {
    return 0;
  }
  // The magic is skipped unchecked, so either kind of header will do; a request's 2-byte payload
  // gives 10 + 2 = 12.
  Reader fields(header.substr(sizeof REQUEST_MAGIC, SERIAL_HEADER_SIZE - sizeof REQUEST_MAGIC));
  uint16_t version = fields.Take<uint16_t>();
  uint32_t length = fields.Take<uint32_t>();
  // Subtracting the header from the limit, not adding it to the length, keeps a huge length from
  // wrapping past the check.
  if (SERIAL_REQUEST_ENCODING_VERSION != version ||
      length > SERIAL_ANSWER_LIMIT - SERIAL_HEADER_SIZE) {
    return 0;
  }
  return SERIAL_HEADER_SIZE + length;
}

std::string EncodeSerialRequest(uint16_t ioBase) {
  Writer fields;
  fields.Put(ioBase);
  return Framed(REQUEST_MAGIC, fields.Take());
}

std::optional<uint16_t> DecodeSerialRequest(std::string_view message) {
  std::optional<std::string_view> payload = Payload(REQUEST_MAGIC, message);
  if (!payload) {
    return std::nullopt;
  }
  Reader in(*payload);
  uint16_t ioBase = in.Take<uint16_t>();
  if (in.cutShort() || !in.atEnd()) {
    return std::nullopt;
  }
  return ioBase;
}

std::string EncodeSerialAnswer(const DialogueSerial& answer) {
  // DecodeSerialAnswer takes the fields in this same order; change both together.
  Writer fields;
  fields.Put(static_cast<uint8_t>(answer.given));
  fields.Put(answer.value);
  fields.Put(static_cast<uint8_t>(answer.secondChip));
  fields.PutText(answer.line);
  fields.PutText(answer.said);
  fields.Put(answer.operatorWaitNanoseconds);
  return Framed(ANSWER_MAGIC, fields.Take());
}

std::optional<DialogueSerial> DecodeSerialAnswer(std::string_view message) {
  std::optional<std::string_view> payload = Payload(ANSWER_MAGIC, message);
  if (!payload) {
    return std::nullopt;
  }
  Reader in(*payload);
  DialogueSerial answer{};
  answer.given = in.TakeBool();
  answer.value = in.Take<uint32_t>();
  answer.secondChip = in.TakeBool();
  in.TakeText(answer.line);
  in.TakeText(answer.said);
  answer.operatorWaitNanoseconds = in.Take<int64_t>();
  // Checked once, after the last field: a short, overlong or out-of-range payload voids the whole
  // answer.
  if (in.cutShort() || !in.atEnd() || in.outOfRange()) {
    return std::nullopt;
  }
  return answer;
}

}  // namespace station
