// A backend for unit tests: the simulated machine underneath, and every
// platform call kept in memory in call order, so that tests assert on what
// reached the hardware without a trace file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend.h"

namespace txptest {

struct PlatformCall {
  char kind = 0;       // as the trace marks it: 'W', 'R', 'D', 'F' or 'C'
  uint16_t port = 0;   // W, R: the port
  uint32_t value = 0;  // W, R: the word written or read; D: microseconds;
                       // F, C: which PCI BIOS call of the recording (see PciLine)
  bool operator==(const PlatformCall&) const = default;
};

class PlatformRecorder : public txp::Backend {
 public:
  explicit PlatformRecorder(std::unique_ptr<txp::Backend> machine);

  txp::PciFindAnswer FindDevice(uint16_t deviceId, uint16_t vendorId, uint16_t index) override;
  txp::PciConfigAnswer ReadConfigWord(uint8_t busNumber, uint8_t deviceFunction,
                                      uint16_t offset) override;
  uint16_t PortRead16(uint16_t port) override;
  void PortWrite16(uint16_t port, uint16_t value) override;
  void Delay(uint32_t microseconds) override;
  // Not platform calls of the trace: passed on unrecorded.
  bool CheckAdapter(uint16_t ioBase) override { return machine_->CheckAdapter(ioBase); }
  uint32_t PollStart() override { return machine_->PollStart(); }
  bool PollTimeLeft(uint32_t start) override { return machine_->PollTimeLeft(start); }

  const std::vector<PlatformCall>& calls() const { return calls_; }
  // A call as its TXP_TRACE line, without the line end.
  std::string Line(const PlatformCall& call) const;
  std::vector<std::string> Lines() const;
  // Every call as the TXP_TRACE file would hold it.
  std::string Text() const;
  // Forgets what was recorded so far (set-up a test does not assert on).
  void Clear();
  // Closes the machine underneath (its lock and chip files); the record stays.
  void ReleaseMachine() { machine_.reset(); }

 private:
  std::unique_ptr<txp::Backend> machine_;
  std::vector<PlatformCall> calls_;
  std::vector<std::string> pciLines_;  // F and C lines, few and long
};

}  // namespace txptest
