// The platform boundary: chooses the backend named by TXP_PLATFORM and passes
// every call to it, recording each one in the TXP_TRACE file when that is set.
// Every port access of every operation comes through here, so the untraced path
// is one pointer call and one test.
#include "adapter/platform.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "adapter/platform_seam.h"
#include "adapter/trace_file.h"
#include "platform/backend.h"
#include "platform/linux/linux_backend.h"
#include "platform/sim/sim_machine.h"

namespace {

constexpr size_t TRACE_BUFFER_SIZE = 1 << 20;

std::unique_ptr<txp::Backend> openedBackend;  // the one TXP_PLATFORM named
txp::Backend* installedBackend = nullptr;     // a test's, owned by the test
std::string installedDescription;
txp::Backend* activeBackend = nullptr;  // one of the two while the platform is open
FILE* traceFile = nullptr;
std::string description;

std::string EnvOr(const char* name, const char* fallback) {
  const char* value = secure_getenv(name);
  return (value != nullptr && *value != '\0') ? value : fallback;
}

std::string SimMachineDir() { return EnvOr("TXP_SIM_DIR", "txpsim"); }

// A power cut ends the program right after an access: its line goes into the
// trace before the buffer is written out, as if the program had gone on.
void FlushTraceAtPowerCut(char kind, uint16_t port, uint16_t value) {
  if (traceFile == nullptr) {
    return;
  }
  if (0 != kind) {
    fprintf(traceFile, "%c %04X %04X\n", kind, port, value);
  }
  fflush(traceFile);
}

std::unique_ptr<txp::Backend> OpenSim(const std::string& machineDir, std::string* error) {
  try {
    auto machine = txpsim::SimMachine::Open(machineDir);
    machine->SetBeforePowerCut(FlushTraceAtPowerCut);
    return machine;
  } catch (const std::exception& fault) {
    *error = fault.what();
    return nullptr;
  }
}

std::unique_ptr<txp::Backend> OpenBackend(std::string* error) {
  std::string name = EnvOr("TXP_PLATFORM", "sim");
  if ("sim" == name) {
    return OpenSim(SimMachineDir(), error);
  }
  if ("linux" == name) {
    return txp::OpenLinuxBackend(OpenSim, error);
  }
  *error = "TXP_PLATFORM: unknown platform \"" + name + "\" (known: sim, linux)";
  return nullptr;
}

bool OpenTrace() {
  const char* path = secure_getenv("TXP_TRACE");
  if (path == nullptr || *path == '\0') {
    return true;
  }
  traceFile = OpenTraceFile(path);
  if (traceFile == nullptr) {
    fprintf(stderr, "TXP_TRACE: cannot open %s for appending\n", path);
    return false;
  }
  setvbuf(traceFile, nullptr, _IOFBF, TRACE_BUFFER_SIZE);
  return true;
}

}  // namespace

bool PlatformOpen() {
  // Opening may wait for another program that holds the machine or the
  // adapter: what was printed so far shows while it waits.
  fflush(stdout);
  PlatformClose();
  if (installedBackend != nullptr) {
    activeBackend = installedBackend;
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
  activeBackend = openedBackend.get();
  return true;
}

void PlatformClose() {
  if (traceFile != nullptr) {
    fclose(traceFile);
    traceFile = nullptr;
  }
  activeBackend = nullptr;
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
  std::string name = EnvOr("TXP_PLATFORM", "sim");
  if ("sim" == name) {
    description = "Simulated PC, machine directory " + SimMachineDir();
  } else if ("linux" == name) {
    description = txp::LinuxBackendDescription();
  } else {
    description = "Unknown platform " + name;
  }
  return description.c_str();
}

PciBiosResult PciFindDevice(uint16_t deviceId, uint16_t vendorId, uint16_t index,
                            uint8_t* busNumber, uint8_t* deviceFunction) {
  txp::PciFindAnswer answer = activeBackend->FindDevice(deviceId, vendorId, index);
  *busNumber = answer.busNumber;
  *deviceFunction = answer.deviceFunction;
  if (traceFile != nullptr) {
    fprintf(traceFile, "F %04X %04X %04X -> %d %02X %02X %02X\n", deviceId, vendorId, index,
            answer.carry ? 1 : 0, answer.returnCode, answer.busNumber, answer.deviceFunction);
  }
  return PciBiosResult{answer.carry, answer.returnCode};
}

PciBiosResult PciReadConfigWord(uint8_t busNumber, uint8_t deviceFunction, uint16_t offset,
                                uint16_t* word) {
  txp::PciConfigAnswer answer = activeBackend->ReadConfigWord(busNumber, deviceFunction, offset);
  *word = answer.word;
  if (traceFile != nullptr) {
    fprintf(traceFile, "C %02X %02X %04X -> %d %02X %04X\n", busNumber, deviceFunction, offset,
            answer.carry ? 1 : 0, answer.returnCode, answer.word);
  }
  return PciBiosResult{answer.carry, answer.returnCode};
}

uint16_t PortRead16(uint16_t port) {
  uint16_t value = activeBackend->PortRead16(port);
  if (traceFile != nullptr) {
    fprintf(traceFile, "R %04X %04X\n", port, value);
  }
  return value;
}

void PortWrite16(uint16_t port, uint16_t value) {
  activeBackend->PortWrite16(port, value);
  if (traceFile != nullptr) {
    fprintf(traceFile, "W %04X %04X\n", port, value);
  }
}

bool PlatformCheckAdapter(uint16_t ioBase) { return activeBackend->CheckAdapter(ioBase); }

uint32_t PlatformPollStart() { return activeBackend->PollStart(); }

bool PlatformPollTimeLeft(uint32_t start) { return activeBackend->PollTimeLeft(start); }

void PlatformDelay(uint32_t microseconds) {
  if (traceFile != nullptr) {
    fprintf(traceFile, "D %u\n", microseconds);
  }
  activeBackend->Delay(microseconds);
}
