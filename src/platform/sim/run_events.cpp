#include "platform/sim/run_events.h"

#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace txpsim {

RunEvents::RunEvents(uint64_t powerCutAt, uint64_t interruptAt, int interruptSignal)
    : powerCutAt_(powerCutAt), interruptAt_(interruptAt), interruptSignal_(interruptSignal) {
  void* mapped =
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (MAP_FAILED == mapped) {
    throw std::runtime_error(std::string("cannot share the access count: ") + strerror(errno));
  }
  shared_ = new (mapped) Shared{};
  Join();
}

RunEvents::~RunEvents() { munmap(shared_, sizeof(Shared)); }

// Each process takes a place the first time it reaches the bus, so that a cut
// or an interrupt finds it; one past the last place is not signalled.
void RunEvents::Join() {
  joined_ = getpid();
  int place = shared_->processCount.fetch_add(1);
  if (place < MAX_PROCESSES) {
    shared_->processes[place].store(joined_);
  }
}

void RunEvents::SignalOthers(int signal) const {
  int count = std::min(shared_->processCount.load(), MAX_PROCESSES);
  for (int place = 0; place < count; ++place) {
    pid_t process = shared_->processes[place].load();
    if (process > 0 && process != joined_) {
      kill(process, signal);
    }
  }
}

void RunEvents::Before() {
  if (getpid() != joined_) {
    Join();
  }
  number_ = shared_->accesses.fetch_add(1);
  if (shared_->cut.load() || number_ >= powerCutAt_) {
    CutPower(0, 0, 0);  // power_cut_after 0, or another process has cut it
  }
  if (number_ == interruptAt_) {
    SignalOthers(interruptSignal_);
    raise(interruptSignal_);
  }
}

void RunEvents::After(char kind, uint16_t port, uint16_t value) {
  if (number_ + 1 == powerCutAt_) {
    CutPower(kind, port, value);
  }
}

void RunEvents::CutPower(char kind, uint16_t port, uint16_t value) {
  shared_->cut.store(true);
  SignalOthers(SIGKILL);
  if (beforePowerCut_ != nullptr) {
    beforePowerCut_(kind, port, value);
  }
  raise(SIGKILL);
  _exit(128 + SIGKILL);  // not reached: SIGKILL cannot be caught
}

}  // namespace txpsim
