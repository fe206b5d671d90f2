// Where a test (or a tool that builds its own machine) puts a backend of its
// choosing beneath the platform boundary, in place of the one TXP_PLATFORM
// names. The utility itself never calls this.
#pragma once

namespace txp {

class Backend;

// From now on every PlatformOpen answers through backend, which the caller
// owns and keeps alive until it installs nullptr again; PlatformClose leaves
// it installed. No TXP_TRACE file is written for an installed backend: its
// owner records what it needs. description is what PlatformDescription gives.
void InstallPlatformBackend(Backend* backend, const char* description);

}  // namespace txp
