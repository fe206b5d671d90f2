/*
 * Stands between the program and a backend, passing each recorded call on and noting it with its
 * result. Port accesses and delays fit in a PlatformCall, while PCI BIOS calls keep their text in
 * pciLines_ and only an index to it in calls_. The text forms are made from these two lists on
 * request, so both must stay in step.
 */
#include "support/platform_recorder.h"

#include <cstdio>

namespace txptest {

PlatformRecorder::PlatformRecorder(std::unique_ptr<txp::Backend> machine)
    : machine_(std::move(machine)) {}

txp::PciFindAnswer PlatformRecorder::FindDevice(uint16_t deviceId, uint16_t vendorId,
                                                uint16_t index) {
  txp::PciFindAnswer answer = machine_->FindDevice(deviceId, vendorId, index);
  char line[64];
  snprintf(line, sizeof line, "F %04X %04X %04X -> %d %02X %02X %02X", deviceId, vendorId, index,
           answer.carry ? 1 : 0, answer.returnCode, answer.busNumber, answer.deviceFunction);
  // The index is the list's size before the line is appended, so this push must come first: the
  // first PCI call gets 0, the next one 1, whether F or C.
  calls_.push_back({'F', 0, static_cast<uint32_t>(pciLines_.size())});
  pciLines_.emplace_back(line);
  return answer;
}

txp::PciConfigAnswer PlatformRecorder::ReadConfigWord(uint8_t busNumber, uint8_t deviceFunction,
                                                      uint16_t offset) {
  txp::PciConfigAnswer answer = machine_->ReadConfigWord(busNumber, deviceFunction, offset);
  char line[64];
  snprintf(line, sizeof line, "C %02X %02X %04X -> %d %02X %04X", busNumber, deviceFunction, offset,
           answer.carry ? 1 : 0, answer.returnCode, answer.word);
  calls_.push_back({'C', 0, static_cast<uint32_t>(pciLines_.size())});
  pciLines_.emplace_back(line);
  return answer;
}

uint16_t PlatformRecorder::PortRead16(uint16_t port) {
  uint16_t value = machine_->PortRead16(port);
  // Recorded after the machine has answered, since the value read is part of the record.
  calls_.push_back({'R', port, value});
  return value;
}

void PlatformRecorder::PortWrite16(uint16_t port, uint16_t value) {
  machine_->PortWrite16(port, value);
  calls_.push_back({'W', port, value});
}

void PlatformRecorder::Delay(uint32_t microseconds) {
  // Noted before it is passed on, unlike a port write, which is noted once the machine has taken
  // it.
  calls_.push_back({'D', 0, microseconds});
  machine_->Delay(microseconds);
}

// Turns F and C calls back into text through pciLines_, so call must come from this recorder and
// from after its last Clear. An index beyond the list throws std::out_of_range, but one from
// before a Clear can also hit a newer line.
std::string PlatformRecorder::Line(const PlatformCall& call) const {
  char line[32];
  switch (call.kind) {
    case 'F':
    case 'C':
      return pciLines_.at(call.value);
    case 'D':
      snprintf(line, sizeof line, "D %u", call.value);
      return line;
    default:
      snprintf(line, sizeof line, "%c %04X %04X", call.kind, call.port, call.value);
      return line;
  }
}

std::vector<std::string> PlatformRecorder::Lines() const {
  std::vector<std::string> lines;
  lines.reserve(calls_.size());
  for (const PlatformCall& call : calls_) {
    lines.push_back(Line(call));
  }
  return lines;
}

std::string PlatformRecorder::Text() const {
  std::string text;
  for (const PlatformCall& call : calls_) {
    text += Line(call);
    text += '\n';
  }
  return text;
}

void PlatformRecorder::Clear() {
  // Cleared together because F and C entries index pciLines_, and numbering starts again at 0.
  calls_.clear();
  pciLines_.clear();
}

}  // namespace txptest
