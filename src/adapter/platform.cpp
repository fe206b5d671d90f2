// The platform boundary: chooses the backend named by TXP_PLATFORM and passes
// every call to it, recording each one in the TXP_TRACE file when that is set.
// Every port access of every operation comes through here, so an untraced one
// is a single call of the function the backend handed over (no virtual call);
// a trace line is formatted by hand into a large buffer.
#include "adapter/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "adapter/platform_seam.h"
#include "adapter/trace_file.h"
#include "adapter/trace_format.h"
#include "base/stop_request.h"
#include "common/run_context.h"
#include "platform/backend.h"
#include "platform/backends.h"
#include "settings/settings.h"

namespace {

txp::Backend* installedBackend = nullptr;  // a test's, owned by the test, for every run
std::string installedDescription;

// The boundary of the run in progress.
PlatformState& Platform() { return CurrentRun->platform; }

// A trace cut short by a full disk or the file-size limit would pass for the
// record of the whole run: the run ends at the next point between chip
// commands instead, and nothing more is written to it.
void FlushTrace() {
  PlatformState& platform = Platform();
  if (platform.traceFile == nullptr) {
    return;
  }
  size_t used = platform.traceUsed;
  platform.traceUsed = 0;
  if (platform.traceFailed) {
    return;
  }
  bool written = used == fwrite(platform.traceBuffer, 1, used, platform.traceFile);
  if (0 == fflush(platform.traceFile) && written) {
    return;
  }
  platform.traceFailed = true;
  fflush(stdout);
  fprintf(stderr, "TXP_TRACE: cannot write to %s: %s; the run stops at the next safe point\n",
          platform.tracePath.c_str(), strerror(errno));
  RequestStopForFault();
}

[[gnu::noinline, gnu::cold]] void FlushFullTrace() { FlushTrace(); }

// Room for one more line.
char* TraceLine() {
  PlatformState& platform = Platform();
  if (platform.traceUsed > TRACE_BUFFER_SIZE - TRACE_LINE_MAX) [[unlikely]] {
    FlushFullTrace();
  }
  return platform.traceBuffer + platform.traceUsed;
}

inline void TracePort(char kind, uint16_t port, uint16_t value) {
  Platform().traceUsed += FormatPortTrace(TraceLine(), kind, port, value);
}

// A power cut ends the program right after an access: its line goes into the
// trace before the buffer is written out, as if the program had gone on.
void FlushTraceAtPowerCut(char kind, uint16_t port, uint16_t value) {
  if (Platform().traceFile == nullptr) {
    return;
  }
  if (0 != kind) {
    TracePort(kind, port, value);
  }
  FlushTrace();
}

void Activate(txp::Backend* backend) {
  Platform().active = backend;
  Platform().ports = backend != nullptr ? backend->Ports() : txp::PortAccess{};
}

std::unique_ptr<txp::Backend> OpenBackend(std::string* error) {
  return txp::OpenNamedBackend(Platform().settings, FlushTraceAtPowerCut, error);
}

bool OpenTrace() {
  PlatformState& platform = Platform();
  if (platform.settings.tracePath.empty()) {
    return true;
  }
  const char* path = platform.settings.tracePath.c_str();
  std::string why;
  platform.traceFile = OpenTraceFile(path, &why);
  platform.tracePath = path;
  platform.traceFailed = false;
  if (platform.traceFile == nullptr) {
    fprintf(stderr, "TXP_TRACE: cannot open %s for appending: %s\n", path, why.c_str());
    return false;
  }
  // A run that ends through exit() without closing the platform keeps its trace.
  static bool flushAtExit = false;
  if (!flushAtExit) {
    flushAtExit = true;
    atexit(FlushTrace);
  }
  return true;
}

}  // namespace

void PlatformConfigure(const txp::Settings& settings) { Platform().settings = settings; }

bool PlatformOpen() {
  PlatformState& platform = Platform();
  // Opening may wait for another program that holds the machine or the
  // adapter: what was printed so far shows while it waits.
  fflush(stdout);
  PlatformClose();
  if (installedBackend != nullptr) {
    Activate(installedBackend);
    return true;
  }
  std::string error;
  platform.opened = OpenBackend(&error);
  if (platform.opened == nullptr) {
    fflush(stdout);
    fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  if (!OpenTrace()) {
    platform.opened.reset();
    return false;
  }
  Activate(platform.opened.get());
  return true;
}

void PlatformClose() {
  PlatformState& platform = Platform();
  if (platform.traceFile != nullptr) {
    FlushTrace();
    fclose(platform.traceFile);
    platform.traceFile = nullptr;
  }
  Activate(nullptr);
  platform.opened.reset();
}

void txp::InstallPlatformBackend(Backend* backend, const char* backendDescription) {
  PlatformClose();
  installedBackend = backend;
  installedDescription = backendDescription != nullptr ? backendDescription : "";
}

const char* PlatformDescription() {
  PlatformState& platform = Platform();
  if (installedBackend != nullptr) {
    return installedDescription.c_str();
  }
  platform.description = txp::DescribeNamedBackend(platform.settings);
  return platform.description.c_str();
}

PciBiosResult PciFindDevice(uint16_t deviceId, uint16_t vendorId, uint16_t index,
                            uint8_t* busNumber, uint8_t* deviceFunction) {
  txp::PciFindAnswer answer = Platform().active->FindDevice(deviceId, vendorId, index);
  *busNumber = answer.busNumber;
  *deviceFunction = answer.deviceFunction;
  if (Platform().traceFile != nullptr) {
    Platform().traceUsed +=
        FormatFindTrace(TraceLine(), deviceId, vendorId, index, answer.carry, answer.returnCode,
                        answer.busNumber, answer.deviceFunction);
  }
  return PciBiosResult{answer.carry, answer.returnCode};
}

PciBiosResult PciReadConfigWord(uint8_t busNumber, uint8_t deviceFunction, uint16_t offset,
                                uint16_t* word) {
  txp::PciConfigAnswer answer =
      Platform().active->ReadConfigWord(busNumber, deviceFunction, offset);
  *word = answer.word;
  if (Platform().traceFile != nullptr) {
    Platform().traceUsed += FormatConfigTrace(TraceLine(), busNumber, deviceFunction, offset,
                                              answer.carry, answer.returnCode, answer.word);
  }
  return PciBiosResult{answer.carry, answer.returnCode};
}

uint16_t PortRead16(uint16_t port) {
  PlatformState& platform = Platform();
  uint16_t value = platform.ports.read(platform.ports.context, port);
  if (platform.traceFile != nullptr) [[unlikely]] {
    TracePort('R', port, value);
  }
  return value;
}

void PortWrite16(uint16_t port, uint16_t value) {
  PlatformState& platform = Platform();
  platform.ports.write(platform.ports.context, port, value);
  if (platform.traceFile != nullptr) [[unlikely]] {
    TracePort('W', port, value);
  }
}

bool PlatformCheckAdapter(uint16_t ioBase) { return Platform().active->CheckAdapter(ioBase); }

uint32_t PlatformPollStart() { return Platform().active->PollStart(); }

bool PlatformPollTimeLeft(uint32_t start) { return Platform().active->PollTimeLeft(start); }

void PlatformDelay(uint32_t microseconds) {
  PlatformState& platform = Platform();
  if (platform.traceFile != nullptr) {
    platform.traceUsed += FormatDelayTrace(TraceLine(), microseconds);
  }
  platform.active->Delay(microseconds);
}
