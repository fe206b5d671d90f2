// The result an adapter's process hands back to the station's process through
// its pipe, in an encoding of its own rather than the outcome's bytes in
// memory: a header (the magic "TXPR", the encoding's version, the length of
// what follows) and then the outcome's fields one after the other, integers
// little-endian, each text with its length in front. A field added to the
// outcome, a compiler's padding or a process of another build can then never
// be taken for a result: what does not decode whole is no result at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "control/run_loop.h"

namespace station {

constexpr uint16_t RESULT_ENCODING_VERSION = 1;
// No result is longer than this, header included.
constexpr size_t RESULT_MESSAGE_LIMIT = 4096;

std::string EncodeResult(const AdapterOutcome& outcome);

// The outcome message encodes, which must be one whole message and nothing
// more. Otherwise nullopt, with *fault saying what the message is, as the end
// of a sentence that begins "handed back": "a result cut short".
std::optional<AdapterOutcome> DecodeResult(std::string_view message, std::string* fault);

}  // namespace station
