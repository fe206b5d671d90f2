// The power cut and the operator's interrupt of a machine file, counted over
// every process of one run: the program that opened the machine and those it
// forks, which share this count in memory mapped before the fork, whether they
// go on with the parent's machine or open it again for themselves. The n-th
// port access is the n-th of the whole run, whichever process makes it; a cut
// ends every process of the run at once, and an interrupt reaches each of
// them, as Ctrl-C reaches every program of a terminal's job.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>

#include "platform/backend.h"

namespace txpsim {

class RunEvents {
 public:
  // Throws std::runtime_error when the shared count cannot be made.
  RunEvents(uint64_t powerCutAt, uint64_t interruptAt, int interruptSignal);
  ~RunEvents();
  RunEvents(const RunEvents&) = delete;
  RunEvents& operator=(const RunEvents&) = delete;

  void SetBeforePowerCut(txp::PowerCutHook hook) { beforePowerCut_ = hook; }
  // Around one port access: Before takes its number and acts on an interrupt
  // due before it (or a cut that another process has made); After cuts the
  // power when the access was the last allowed.
  void Before();
  void After(char kind, uint16_t port, uint16_t value);

 private:
  static constexpr int MAX_PROCESSES = 256;
  struct Shared {
    std::atomic<uint64_t> accesses;
    std::atomic<bool> cut;
    std::atomic<int> processCount;
    std::atomic<pid_t> processes[MAX_PROCESSES];
  };

  struct Region;
  static Region& ProcessRegion();
  void Join();
  void SignalOthers(int signal) const;
  [[noreturn]] void CutPower(char kind, uint16_t port, uint16_t value);

  Shared* shared_ = nullptr;
  pid_t joined_ = 0;     // the process this one registered as, 0 before
  uint64_t number_ = 0;  // the access under way: how many came before it
  uint64_t powerCutAt_;
  uint64_t interruptAt_;
  int interruptSignal_;
  txp::PowerCutHook beforePowerCut_ = nullptr;
};

}  // namespace txpsim
