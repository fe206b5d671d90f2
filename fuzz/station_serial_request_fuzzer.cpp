// The serial-number request an adapter's process sends its station and the
// station's answer, as each side reads them: any bytes are a whole message of
// one kind or none, never undefined behaviour; what decodes is exactly what
// its value encodes to; and the length a header gives, which is all a reader
// of the pipe goes by, is the length of every message that decodes and
// depends on the header's bytes alone.
// Input: the bytes that came through either pipe.
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "station/station_serial_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view message = txpfuzz::AsText(data, size);
  size_t length = station::SerialMessageLength(message);
  if (0 != length &&
      (length < station::SERIAL_HEADER_SIZE || length > station::SERIAL_ANSWER_LIMIT)) {
    txpfuzz::Finding("a header gives a length outside the messages' bounds");
  }
  if (message.size() >= station::SERIAL_HEADER_SIZE &&
      station::SerialMessageLength(message.substr(0, station::SERIAL_HEADER_SIZE)) != length) {
    txpfuzz::Finding("the length of a message depends on more than its header");
  }
  std::optional<uint16_t> request = station::DecodeSerialRequest(message);
  std::optional<DialogueSerial> answer = station::DecodeSerialAnswer(message);
  if (request && answer) {
    txpfuzz::Finding("a message is both a request and an answer");
  }
  if ((request || answer) && length != message.size()) {
    txpfuzz::Finding("a message decodes although its header gives another length");
  }
  if (request && station::EncodeSerialRequest(*request) != message) {
    txpfuzz::Finding("a request decoded from a message encodes to other bytes");
  }
  if (answer && station::EncodeSerialAnswer(*answer) != message) {
    txpfuzz::Finding("an answer decoded from a message encodes to other bytes");
  }
  return 0;
}
