/*
 * Carries 16-bit port reads and writes to the adapter whose window holds the port. The router
 * finds the route for a port and runs the access on that route's window, which either reads and
 * writes a file at the port's offset or uses port instructions after ioperm. Windows answer 0 or
 * an errno value. A route whose first access proves unsupported may change to its fallback window
 * once; any other failure closes the route, and no later access gets past the lookup.
 */
#include "platform/linux/port_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <sys/io.h>
#define TXP_HAVE_IOPERM 1
#endif

#include "platform/fault_report.h"

namespace txplinux {

using txpplatform::ReportFault;

namespace {

// All ones, as a PC bus reads where nothing answers; callers of the router get it for a refused or
// failed read too.
constexpr uint16_t UNMAPPED_PORT_WORD = 0xFFFF;
constexpr size_t ACCESS_BYTES = 2;      // every adapter access is 16 bits wide
constexpr int INTERRUPTED_RETRIES = 8;  // a signal may cut a system call short
constexpr int MAX_REFUSALS_REPORTED = 8;

std::string PortText(uint32_t port) {
  char text[16];
  snprintf(text, sizeof text, "0x%04X", port);
  return text;
}

// Owns the descriptor and closes it, so copying is barred: a second copy would close the same
// number again.
class FdPortFile : public PortFile {
 public:
  explicit FdPortFile(int fd) : fd_(fd) {}
  ~FdPortFile() override { close(fd_); }
  FdPortFile(const FdPortFile&) = delete;
  FdPortFile& operator=(const FdPortFile&) = delete;

  ssize_t ReadAt(void* buffer, size_t count, off_t offset) override {
    return Retried([&] { return pread(fd_, buffer, count, offset); });
  }
  ssize_t WriteAt(const void* buffer, size_t count, off_t offset) override {
    return Retried([&] { return pwrite(fd_, buffer, count, offset); });
  }

 private:
  template <typename Call>
  static ssize_t Retried(Call call) {
    ssize_t done = call();
    // Only EINTR is tried again, so one access makes at most nine system calls; after that the
    // EINTR goes to the caller as a failure.
    for (int retry = 0; done < 0 && EINTR == errno && retry < INTERRUPTED_RETRIES; ++retry) {
      done = call();
    }
    return done;
  }

  int fd_;
};

// Must directly follow the access, since it reads errno. A transfer of 0 or 1 bytes sets no errno
// and becomes EIO, which Unsupported accepts, so a short first access can also lead to the
// fallback.
int AccessResult(ssize_t done) {
  if (done < 0) {
    return errno;
  }
  return static_cast<size_t>(done) == ACCESS_BYTES ? 0 : EIO;
}

std::string DescribeOpenFault(const std::string& path, int error) {
  if (EACCES == error || EPERM == error) {
    return "cannot open " + path + ": " + strerror(error) + "; port I/O needs root";
  }
  return "cannot open " + path + ": " + strerror(error);
}

// Errors by which a kernel says it cannot do the access at all, as opposed to
// an access that went wrong.
bool Unsupported(int error) {
  return EIO == error || EINVAL == error || ENXIO == error || ENOSYS == error ||
         EOPNOTSUPP == error;
}

}  // namespace

// base is the port that file offset 0 stands for: with base 0xE000, port 0xE010 is at offset 0x10.
// A port below base would wrap in the unsigned subtraction, so callers must keep to the window.
ResourceFileWindow::ResourceFileWindow(std::unique_ptr<PortFile> file, uint32_t base)
    : file_(std::move(file)), base_(base) {}

std::unique_ptr<PortWindow> ResourceFileWindow::Open(const std::string& path, uint32_t base,
                                                     std::string* error) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    *error = DescribeOpenFault(path, errno);
    return nullptr;
  }
  return std::make_unique<ResourceFileWindow>(std::make_unique<FdPortFile>(fd), base);
}

// The caller keeps fd and still has to close it; the window closes only its duplicate.
std::unique_ptr<PortWindow> ResourceFileWindow::OnOpenFile(int fd, uint32_t base,
                                                           std::string* error) {
  // A duplicate shares the open file, and with it the lock held on it.
  int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    *error = std::string("cannot use resource0: ") + strerror(errno);
    return nullptr;
  }
  return std::make_unique<ResourceFileWindow>(std::make_unique<FdPortFile>(own), base);
}

// *value is written only on success.
int ResourceFileWindow::Read16(uint16_t port, uint16_t* value) {
  uint16_t word = 0;
  int error = AccessResult(file_->ReadAt(&word, ACCESS_BYTES, port - base_));
  if (0 == error) {
    *value = word;
  }
  return error;
}

int ResourceFileWindow::Write16(uint16_t port, uint16_t value) {
  return AccessResult(file_->WriteAt(&value, ACCESS_BYTES, port - base_));
}

#ifdef TXP_HAVE_IOPERM

// ioperm grants the ports to the calling thread, so the accesses and the destructor that withdraws
// the grant belong on that same thread.
std::unique_ptr<PortWindow> IopermWindow::Open(const IoWindow& window, std::string* error) {
  if (0 == ioperm(window.first, window.Length(), 1)) {
    return std::unique_ptr<PortWindow>(new IopermWindow(window));
  }
  // Saved first, because building the strings below may change errno.
  int fault = errno;
  std::string ports = "ports " + PortText(window.first) + "-" + PortText(window.last);
  if (EPERM == fault) {
    *error = "ioperm on " + ports +
             " refused: run as root or with CAP_SYS_RAWIO (a locked-down kernel refuses it to all)";
  } else if (ENOSYS == fault) {
    *error =
        "this kernel has no port I/O for programs (ioperm: " + std::string(strerror(fault)) + ")";
  } else {
    *error = "ioperm on " + ports + ": " + strerror(fault);
  }
  return nullptr;
}

IopermWindow::~IopermWindow() { ioperm(window_.first, window_.Length(), 0); }

// Port instructions report no error, so the answer is always 0; without the grant from Open the
// kernel would stop the program with a signal instead.
int IopermWindow::Read16(uint16_t port, uint16_t* value) {
  *value = inw(port);
  return 0;
}

int IopermWindow::Write16(uint16_t port, uint16_t value) {
  outw(value, port);  // glibc's order: value first
  return 0;
}

#else

// No window is ever made here, so a route asking for ioperm gets this reason and the stubs below
// only complete the class.
std::unique_ptr<PortWindow> IopermWindow::Open(const IoWindow&, std::string* error) {
  *error = "ioperm exists only on x86";
  return nullptr;
}

IopermWindow::~IopermWindow() = default;
int IopermWindow::Read16(uint16_t, uint16_t*) { return ENOSYS; }
int IopermWindow::Write16(uint16_t, uint16_t) { return ENOSYS; }

#endif

std::string DescribePortFault(int error) {
  switch (error) {
    case EPERM:
    case EACCES:
      return "the kernel refused it (kernel lockdown, or no privilege for port I/O)";
    case ENOSYS:
    case ENXIO:
    case EOPNOTSUPP:
      return "this kernel cannot do port I/O for programs";
    case EIO:
      return "the kernel reported an I/O error";
    default:
      return strerror(error);
  }
}

// An empty fallback means that the route stays with io whatever its first access answers.
void PortRouter::Add(const std::string& adapterName, const IoWindow& window,
                     std::unique_ptr<PortWindow> io, Fallback fallback) {
  Route route;
  route.adapterName = adapterName;
  route.window = window;
  route.io = std::move(io);
  route.fallback = std::move(fallback);
  routes_.push_back(std::move(route));
}

// The route has no window object. Being closed from the start keeps RouteFor from handing it to
// Run, which would dereference the null io.
void PortRouter::AddRefused(const std::string& adapterName, const IoWindow& window) {
  Route route;
  route.adapterName = adapterName;
  route.window = window;
  route.closed = true;
  routes_.push_back(std::move(route));
}

// Closes every route of that name without a report; the window objects stay open until the router
// is destroyed.
void PortRouter::Close(const std::string& adapterName) {
  for (Route& route : routes_) {
    if (route.adapterName == adapterName) {
      route.closed = true;
    }
  }
}

uint16_t PortRouter::Read16(uint16_t port) {
  Route* route = RouteFor(port, "read of");
  uint16_t value = UNMAPPED_PORT_WORD;
  if (route == nullptr ||
      0 != Run(*route, port, [&](PortWindow& io) { return io.Read16(port, &value); })) {
    return UNMAPPED_PORT_WORD;
  }
  return value;
}

// The caller learns nothing of a write that was dropped; only the fault report tells of it.
void PortRouter::Write16(uint16_t port, uint16_t value) {
  Route* route = RouteFor(port, "write to");
  if (route != nullptr) {
    Run(*route, port, [&](PortWindow& io) { return io.Write16(port, value); });
  }
}

PortRouter::Route* PortRouter::RouteFor(uint16_t port, const char* access) {
  // Both bytes must lie in the window. For 0xE000-0xE01F, port 0xE01E passes and 0xE01F does not,
  // as its second byte is at 0xE020. In 32 bits port 0xFFFF ends at 0x10000 rather than wrapping
  // to 0.
  uint32_t last = port + ACCESS_BYTES - 1;
  for (Route& route : routes_) {
    if (route.window.first <= port && last <= route.window.last) {
      // A closed route ends the search silently, so it does not use up the reports meant for ports
      // outside every window.
      return route.closed ? nullptr : &route;
    }
  }
  // The first eight refusals name their port, the ninth brings the closing note, and later ones
  // are silent.
  if (refusalsReported_ < MAX_REFUSALS_REPORTED) {
    ReportFault(std::string(access) + " port " + PortText(port) +
                " refused: it lies outside every adapter window");
  } else if (MAX_REFUSALS_REPORTED == refusalsReported_) {
    ReportFault("further refused port accesses are not reported");
  }
  ++refusalsReported_;
  return nullptr;
}

int PortRouter::Run(Route& route, uint16_t port, const std::function<int(PortWindow&)>& access) {
  int error = access(*route.io);
  // The fallback is open only to the first access. Once one has succeeded the window is known to
  // work, so the same error then means a real failure and closes the route.
  if (0 != error && !route.used && route.fallback && Unsupported(error)) {
    std::string reason;
    std::unique_ptr<PortWindow> other = route.fallback(&reason);
    if (other == nullptr) {
      Close(route, "resource0 cannot be used (" + DescribePortFault(error) + ") and " + reason);
      return error;
    }
    route.io = std::move(other);
    // The access that failed is repeated on the new window, so the caller sees only the second
    // result.
    error = access(*route.io);
  }
  // Set after a failure as well, so the route cannot change windows again.
  route.used = true;
  if (0 != error) {
    Close(route, "the access to port " + PortText(port) + " failed: " + DescribePortFault(error));
  }
  return error;
}

// Run gets open routes only, so a route is reported here at most once.
void PortRouter::Close(Route& route, const std::string& reason) {
  route.closed = true;
  ReportFault(route.adapterName + ": " + reason + "; nothing more is sent to this adapter");
}

}  // namespace txplinux
