// The input files of the run's operation, held before any adapter is touched.
#pragma once

namespace txp {
struct Settings;
}

// Whether the operation reads the field-definition file of its adapter.
bool NeedsDefinitionFile();

// Opens and keeps every file the operation reads for the adapters it works
// on (every adapter, or the current one): the definition, value and ROM files
// of their generations. False, with the refusal named on standard error, when
// one of them is refused; a missing one is left for its operation to report.
bool HoldRunInputs(const txp::Settings& settings);
