// The port part: 16-bit accesses to the adapters' I/O windows, and the router
// that lets through only accesses that lie inside a checked adapter window.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace txplinux {

// An I/O window as the kernel has assigned it: ports first to last.
struct IoWindow {
  uint32_t first = 0;
  uint32_t last = 0;
  uint32_t Length() const { return last - first + 1; }
};

// One adapter's window reached by one access method. Each call is one 16-bit
// I/O cycle; the result is 0 or the errno value the method met.
class PortWindow {
 public:
  virtual ~PortWindow() = default;
  virtual int Read16(uint16_t port, uint16_t* value) = 0;
  virtual int Write16(uint16_t port, uint16_t value) = 0;
};

// A file that holds a window at offsets from its base, as a device's sysfs
// resource0 does: a 2-byte read or write there is one 16-bit I/O cycle.
class PortFile {
 public:
  virtual ~PortFile() = default;
  // As pread and pwrite: the byte count, or -1 with errno set.
  virtual ssize_t ReadAt(void* buffer, size_t count, off_t offset) = 0;
  virtual ssize_t WriteAt(const void* buffer, size_t count, off_t offset) = 0;
};

class ResourceFileWindow : public PortWindow {
 public:
  ResourceFileWindow(std::unique_ptr<PortFile> file, uint32_t base);
  // Opens path for reading and writing; null with a one-line reason.
  static std::unique_ptr<PortWindow> Open(const std::string& path, uint32_t base,
                                          std::string* error);
  // Through a file already open (the adapter's locked resource0), which stays
  // its owner's; null with a one-line reason.
  static std::unique_ptr<PortWindow> OnOpenFile(int fd, uint32_t base, std::string* error);
  int Read16(uint16_t port, uint16_t* value) override;
  int Write16(uint16_t port, uint16_t value) override;

 private:
  std::unique_ptr<PortFile> file_;
  uint32_t base_;
};

// ioperm on exactly the window, then inw/outw. x86 only.
class IopermWindow : public PortWindow {
 public:
  static std::unique_ptr<PortWindow> Open(const IoWindow& window, std::string* error);
  ~IopermWindow() override;
  int Read16(uint16_t port, uint16_t* value) override;
  int Write16(uint16_t port, uint16_t value) override;

 private:
  explicit IopermWindow(const IoWindow& window) : window_(window) {}
  IoWindow window_;
};

// Why a port access failed, for the message that reports it.
std::string DescribePortFault(int error);

class PortRouter {
 public:
  // Another way to reach a window, tried once when the first access through
  // the first way fails as unsupported by this kernel.
  using Fallback = std::function<std::unique_ptr<PortWindow>(std::string* error)>;

  void Add(const std::string& adapterName, const IoWindow& window, std::unique_ptr<PortWindow> io,
           Fallback fallback = nullptr);
  // A window that nothing may reach, for an adapter that was refused: its
  // accesses are dropped without a further word, the reason has been given.
  void AddRefused(const std::string& adapterName, const IoWindow& window);
  // From now on nothing reaches this adapter (its reason has been given).
  void Close(const std::string& adapterName);
  // Outside every window, or after a failed access to that window, nothing
  // reaches the bus: reads give 0xFFFF as an unmapped port does.
  uint16_t Read16(uint16_t port);
  void Write16(uint16_t port, uint16_t value);

 private:
  struct Route {
    std::string adapterName;
    IoWindow window;
    std::unique_ptr<PortWindow> io;
    Fallback fallback;
    bool used = false;    // an access has gone through
    bool closed = false;  // an access failed: nothing more goes to this adapter
  };

  Route* RouteFor(uint16_t port, const char* access);
  int Run(Route& route, uint16_t port, const std::function<int(PortWindow&)>& access);
  void Close(Route& route, const std::string& reason);

  std::vector<Route> routes_;
  int refusalsReported_ = 0;
};

}  // namespace txplinux
