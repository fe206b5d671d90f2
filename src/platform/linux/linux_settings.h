// The Linux backend's settings, read with every other setting at start
// (src/settings/settings.h), and what the banner says of them.
#pragma once

#include <string>

#include "settings/settings.h"

namespace txplinux {

using txp::LinuxSettings;
using txp::MINIMUM_POLL_MILLISECONDS;
using txp::PortMethod;

// The banner's line for these settings.
std::string DescribeLinuxSettings(const LinuxSettings& settings);

}  // namespace txplinux
