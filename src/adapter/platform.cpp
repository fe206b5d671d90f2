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
#include "platform/backend.h"
#include "platform/backends.h"
#include "settings/settings.h"

namespace {

// 256 KB: 64 times glibc's own buffer, so a traced flash pass (about 33 MB)
// takes some 130 writes, and still small enough to stay in the CPU's cache.
constexpr size_t TRACE_BUFFER_SIZE = 256 * 1024;

std::unique_ptr<txp::Backend> openedBackend;  // the one TXP_PLATFORM named
txp::Backend* installedBackend = nullptr;     // a test's, owned by the test
std::string installedDescription;
txp::Backend* activeBackend = nullptr;  // one of the two while the platform is open
txp::PortAccess ports;                  // the active backend's port functions
FILE* traceFile = nullptr;
std::string tracePath;
bool traceFailed = false;
char traceBuffer[TRACE_BUFFER_SIZE];
size_t traceUsed = 0;
std::string description;

txp::Settings platformSettings;  // the run's, as PlatformConfigure handed them

// A trace cut short by a full disk or the file-size limit would pass for the
// record of the whole run: the run ends at the next point between chip
// commands instead, and nothing more is written to it.
void FlushTrace() {
  if (traceFile == nullptr) {
    return;
  }
  size_t used = traceUsed;
  traceUsed = 0;
  if (traceFailed) {
    return;
  }
  bool written = used == fwrite(traceBuffer, 1, used, traceFile);
  if (0 == fflush(traceFile) && written) {
    return;
  }
  traceFailed = true;
  fflush(stdout);
  fprintf(stderr, "TXP_TRACE: cannot write to %s: %s; the run stops at the next safe point\n", tracePath.c_str(),
          strerror(errno));
  RequestStopForFault();
}

[[gnu::noinline, gnu::cold]] void FlushFullTrace() { FlushTrace(); }

// Room for one more line.
char* TraceLine() {
  if (traceUsed > TRACE_BUFFER_SIZE - TRACE_LINE_MAX) [[unlikely]] {
    FlushFullTrace();
  }
  return traceBuffer + traceUsed;
}

inline void TracePort(char kind, uint16_t port, uint16_t value) {
  traceUsed += FormatPortTrace(TraceLine(), kind, port, value);
}

// A power cut ends the program right after an access: its line goes into the
// trace before the buffer is written out, as if the program had gone on.
void FlushTraceAtPowerCut(char kind, uint16_t port, uint16_t value) {
  if (traceFile == nullptr) {
    return;
  }
  if (0 != kind) {
    TracePort(kind, port, value);
  }
  FlushTrace();
}

void Activate(txp::Backend* backend) {
  activeBackend = backend;
  ports = backend != nullptr ? backend->Ports() : txp::PortAccess{};
}

std::unique_ptr<txp::Backend> OpenBackend(std::string* error) {
  return txp::OpenNamedBackend(platformSettings, FlushTraceAtPowerCut, error);
}

bool OpenTrace() {
  if (platformSettings.tracePath.empty()) {
    return true;
  }
  const char* path = platformSettings.tracePath.c_str();
  std::string why;
  traceFile = OpenTraceFile(path, &why);
  tracePath = path;
  traceFailed = false;
  if (traceFile == nullptr) {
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

void PlatformConfigure(const txp::Settings& settings) { platformSettings = settings; }

bool PlatformOpen() {
  // Opening may wait for another program that holds the machine or the
  // adapter: what was printed so far shows while it waits.
  fflush(stdout);
  PlatformClose();
  if (installedBackend != nullptr) {
    Activate(installedBackend);
    return true;
  }
  std::string error;
  openedBackend = OpenBackend(&error);
  if (openedBackend == nullptr) {
    fflush(stdout);
    fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  if (!OpenTrace()) {
    openedBackend.reset();
    return false;
  }
  Activate(openedBackend.get());
  return true;
}

void PlatformClose() {
  if (traceFile != nullptr) {
    FlushTrace();
    fclose(traceFile);
    traceFile = nullptr;
  }
  Activate(nullptr);
  openedBackend.reset();
}

void txp::InstallPlatformBackend(Backend* backend, const char* backendDescription) {
  PlatformClose();
  installedBackend = backend;
  installedDescription = backendDescription != nullptr ? backendDescription : "";
}

const char* PlatformDescription() {
  if (installedBackend != nullptr) {
    return installedDescription.c_str();
  }
  description = txp::DescribeNamedBackend(platformSettings);
  return description.c_str();
}

PciBiosResult PciFindDevice(uint16_t deviceId, uint16_t vendorId, uint16_t index,
                            uint8_t* busNumber, uint8_t* deviceFunction) {
  txp::PciFindAnswer answer = activeBackend->FindDevice(deviceId, vendorId, index);
  *busNumber = answer.busNumber;
  *deviceFunction = answer.deviceFunction;
  if (traceFile != nullptr) {
    traceUsed += FormatFindTrace(TraceLine(), deviceId, vendorId, index, answer.carry,
                                 answer.returnCode, answer.busNumber, answer.deviceFunction);
  }
  return PciBiosResult{answer.carry, answer.returnCode};
}

PciBiosResult PciReadConfigWord(uint8_t busNumber, uint8_t deviceFunction, uint16_t offset,
                                uint16_t* word) {
  txp::PciConfigAnswer answer = activeBackend->ReadConfigWord(busNumber, deviceFunction, offset);
  *word = answer.word;
  if (traceFile != nullptr) {
    traceUsed += FormatConfigTrace(TraceLine(), busNumber, deviceFunction, offset, answer.carry,
                                   answer.returnCode, answer.word);
  }
  return PciBiosResult{answer.carry, answer.returnCode};
}

uint16_t PortRead16(uint16_t port) {
  uint16_t value = ports.read(ports.context, port);
  if (traceFile != nullptr) [[unlikely]] {
    TracePort('R', port, value);
  }
  return value;
}

void PortWrite16(uint16_t port, uint16_t value) {
  ports.write(ports.context, port, value);
  if (traceFile != nullptr) [[unlikely]] {
    TracePort('W', port, value);
  }
}

bool PlatformCheckAdapter(uint16_t ioBase) { return activeBackend->CheckAdapter(ioBase); }

uint32_t PlatformPollStart() { return activeBackend->PollStart(); }

bool PlatformPollTimeLeft(uint32_t start) { return activeBackend->PollTimeLeft(start); }

void PlatformDelay(uint32_t microseconds) {
  if (traceFile != nullptr) {
    traceUsed += FormatDelayTrace(TraceLine(), microseconds);
  }
  activeBackend->Delay(microseconds);
}
