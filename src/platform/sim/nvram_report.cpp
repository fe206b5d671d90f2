// Placeholder until the NOVRAM report lands.
#include "platform/sim/chip_report.h"

namespace txpsim {

std::string DescribeNvram(std::span<const uint8_t, 256>) { return "present"; }

}  // namespace txpsim
