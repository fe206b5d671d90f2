// One program at a time per adapter of a simulated machine, as on a real PC:
// an flock on the adapter's NOVRAM chip file, taken on a descriptor of the
// process's own, so that a process forked for one adapter claims that adapter
// and nothing its parent holds.
#pragma once

#include <string>

namespace txpsim {

class AdapterClaim {
 public:
  AdapterClaim() = default;
  ~AdapterClaim();
  AdapterClaim(const AdapterClaim&) = delete;
  AdapterClaim& operator=(const AdapterClaim&) = delete;

  // Takes the lock on file, which names it in messages. When another program
  // holds it, says so once on standard error and waits until it is free or a
  // signal arrives. False with the reason on standard error on failure.
  bool Take(const std::string& file, const std::string& adapterName);

 private:
  int fd_ = -1;
};

}  // namespace txpsim
