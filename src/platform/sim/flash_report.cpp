// Placeholder until the flash report lands.
#include "platform/sim/chip_report.h"

namespace txpsim {

std::string DescribeFlash(std::span<const uint8_t>) { return "present"; }

}  // namespace txpsim
