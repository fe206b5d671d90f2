// The result an adapter's process hands back through the station's pipe, as
// the parent reads it: any bytes decode to an outcome or to a fault said in
// words, never to undefined behaviour, and what decodes is exactly what its
// outcome encodes to, so no two messages stand for one outcome.
// Input: the bytes that came through the pipe.
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "station/station_result.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view message = txpfuzz::AsText(data, size);
  std::string fault;
  std::optional<AdapterOutcome> outcome = station::DecodeResult(message, &fault);
  if (outcome.has_value() == !fault.empty()) {
    txpfuzz::Finding("a message is both an outcome and a fault, or neither");
  }
  if (outcome && station::EncodeResult(*outcome) != message) {
    txpfuzz::Finding("an outcome decoded from a message encodes to other bytes");
  }
  return 0;
}
