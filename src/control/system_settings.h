// What the run's settings say to the operator before the run begins.
#pragma once

namespace txp {
struct Settings;
}

// When the run drives the simulated PC where a real adapter is likely meant
// (under sudo, which drops the caller's settings, or as root with no machine
// directory of its own), says so on standard error.
void WarnIfSimulatedWhereRealIsLikely(const txp::Settings& settings);
