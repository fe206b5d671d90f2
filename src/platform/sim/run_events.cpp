#include "platform/sim/run_events.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace txpsim {

// The memory a run's processes share, mapped once by the process that first
// opens a machine with an event set, and inherited by every process forked
// from it: an adapter's process in station mode opens the machine anew after
// its parent has closed it, and must count on with the same memory. It stays
// mapped for the life of the process. It also keeps the process's own id,
// which every access compares and which a system call per access would make
// the slowest part of a pass: fork() brings it up to date in the child.
struct RunEvents::Region {
  Shared* shared = nullptr;
  pid_t creator = 0;
  pid_t self = 0;
};

RunEvents::Region& RunEvents::ProcessRegion() {
  static Region region = [] {
    pthread_atfork(nullptr, nullptr, [] { ProcessRegion().self = getpid(); });
    return Region{nullptr, 0, getpid()};
  }();
  return region;
}

RunEvents::RunEvents(uint64_t powerCutAt, uint64_t interruptAt, int interruptSignal)
    : powerCutAt_(powerCutAt), interruptAt_(interruptAt), interruptSignal_(interruptSignal) {
  Region& region = ProcessRegion();
  if (region.shared == nullptr) {
    void* mapped =
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (MAP_FAILED == mapped) {
      throw std::runtime_error(std::string("cannot share the access count: ") + strerror(errno));
    }
    region.shared = static_cast<Shared*>(mapped);
    region.creator = 0;
  }
  shared_ = region.shared;
  // The process that made the memory starts a new run each time it opens a
  // machine; a process forked from it joins the run under way.
  if (region.creator == 0 || region.creator == region.self) {
    region.creator = region.self;
    new (shared_) Shared{};
  }
  Join();
}

RunEvents::~RunEvents() = default;

// Each process takes a place the first time it reaches the bus, so that a cut
// or an interrupt finds it; one past the last place is not signalled.
void RunEvents::Join() {
  joined_ = ProcessRegion().self;
  int place = shared_->processCount.fetch_add(1);
  if (place < MAX_PROCESSES) {
    shared_->processes[place].store(joined_);
  }
}

// Only processes of this one's job are signalled: a process of the run that
// has ended may have left its number to an unrelated program.
void RunEvents::SignalOthers(int signal) const {
  int count = std::min(shared_->processCount.load(), MAX_PROCESSES);
  pid_t job = getpgrp();
  for (int place = 0; place < count; ++place) {
    pid_t process = shared_->processes[place].load();
    if (process > 0 && process != joined_ && getpgid(process) == job) {
      kill(process, signal);
    }
  }
}

void RunEvents::Before() {
  if (ProcessRegion().self != joined_) {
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
