// What the platform boundary (src/adapter/platform.h) holds while the run has
// the platform open: the backend it opened and the one it passes calls to,
// and the trace of those calls (TXP_TRACE).
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/backend.h"
#include "settings/settings.h"

// 256 KB: 64 times glibc's own buffer, so a traced flash pass (about 33 MB)
// takes some 130 writes, and still small enough to stay in the CPU's cache.
constexpr size_t TRACE_BUFFER_SIZE = 256 * 1024;

struct PlatformState {
  txp::Settings settings;                // the run's, as PlatformConfigure handed them
  std::unique_ptr<txp::Backend> opened;  // the one TXP_PLATFORM named
  txp::Backend* active = nullptr;        // it or a test's while the platform is open
  txp::PortAccess ports;                 // the active backend's port functions
  std::string description;               // what PlatformDescription last handed out
  FILE* traceFile = nullptr;
  std::string tracePath;
  bool traceFailed = false;
  size_t traceUsed = 0;
  char traceBuffer[TRACE_BUFFER_SIZE];
};
