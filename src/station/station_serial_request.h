// The serial number an adapter's process asks its station for, and the
// station's answer, across a pipe each way of their own. Each message is a
// header (the magic "TXPQ" for the request or "TXPA" for the answer, the
// encoding's version, the length of what follows) and then its fields, as a
// result is encoded: what does not decode whole is no message at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "novram/serial_number.h"

namespace station {

constexpr uint16_t SERIAL_REQUEST_ENCODING_VERSION = 1;
constexpr size_t SERIAL_HEADER_SIZE = 4 + sizeof(uint16_t) + sizeof(uint32_t);
// No answer is longer than this, header included.
constexpr size_t SERIAL_ANSWER_LIMIT =
    SERIAL_HEADER_SIZE + 64 + LINE_BUFFER_SIZE + sizeof(DialogueSerial::said);

std::string EncodeSerialRequest(uint16_t ioBase);
// The I/O address of the adapter whose process asks; nullopt unless the
// bytes are one whole request.
std::optional<uint16_t> DecodeSerialRequest(std::string_view message);

std::string EncodeSerialAnswer(const DialogueSerial& answer);
std::optional<DialogueSerial> DecodeSerialAnswer(std::string_view message);

// The length of the whole message a header of either kind begins (the header
// included), or 0 when the header names no message of this version within
// the answer's limit.
size_t SerialMessageLength(std::string_view header);

}  // namespace station
