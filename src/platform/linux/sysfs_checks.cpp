/*
 * Decides from sysfs and the adapter's configuration values whether its port window may be used. A
 * device directory is opened once, and its resource, driver and resource0 entries are then reached
 * through that descriptor, while the stored path serves the messages. The window passes through
 * three stages in order: read and compared with BAR0, measured, then tested for decoding and a
 * bound driver. The first stage that fails writes the reason and ends the check. The lockdown
 * query stands apart and needs no device.
 */
#include "platform/linux/sysfs_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/fault_report.h"

namespace txplinux {

using txpplatform::Printable;

namespace {

constexpr uint32_t BAR_IO_SPACE = 0x1;            // bit 0: the BAR maps I/O space
constexpr uint32_t BAR_IO_ADDRESS_MASK = ~0x3u;   // bits 0-1 are flags
constexpr uint64_t IORESOURCE_IO = 0x100;         // the kernel's flag for an I/O window
constexpr uint16_t COMMAND_IO_ENABLE = 0x0001;    // the device answers I/O cycles
constexpr uint32_t REGISTER_WINDOW_PORTS = 0xC2;  // up to REG_COMMAND at 0xC0, 16 bits wide
constexpr uint32_t IO_BASE_ALIGNMENT = 0x100;     // the program takes the base from bits 8-15
constexpr uint32_t MAX_WINDOW_PORTS = 0x100;      // BAR0's bits 8-15 name one 256-port block
constexpr uint64_t LAST_PORT = 0xFFFF;
constexpr size_t RESOURCE_FILE_SIZE = 4096;  // sysfs gives at most a page
constexpr size_t DRIVER_LINK_SIZE = 4096;

// digits is a minimum width, so larger values print in full; 32 bytes hold the longest result, 0x
// and 16 digits.
std::string Hex(uint64_t value, int digits = 4) {
  char text[32];
  snprintf(text, sizeof text, "0x%0*" PRIX64, digits, value);
  return text;
}

std::string Range(uint64_t first, uint64_t last) { return Hex(first) + "-" + Hex(last); }

// Fills window only once every test has passed, so on false it keeps its earlier contents.
bool ReadWindow(const SysfsDevice& device, const AdapterConfig& config, IoWindow* window,
                std::string* error) {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t flags = 0;
  if (!device.ReadBar0Resource(&start, &end, &flags, error)) {
    return false;
  }
  std::string name = config.address.Name();
  // An unassigned BAR reads as zeros and fails on the flag. An end below start would make the
  // window's length wrap.
  if (0 == (flags & IORESOURCE_IO) || end < start) {
    *error = name + ": the kernel has no I/O window for BAR0 (" + device.Path() + "/resource)";
    return false;
  }
  // The flag bits must go before the comparison: a BAR0 of 0xE401 stands for port 0xE400, which is
  // what the kernel lists.
  uint32_t barStart = config.bar0 & BAR_IO_ADDRESS_MASK;
  if (barStart != start) {
    *error = name + ": BAR0 holds I/O address " + Hex(barStart) + " but the kernel has " +
             Range(start, end) + " for it; the card is not set up as the kernel assigned it";
    return false;
  }
  // Testing end is enough, since start is no greater by now; it also makes the narrowing to 32
  // bits below lossless.
  if (end > LAST_PORT) {
    *error = name + ": the I/O window " + Range(start, end) + " lies beyond the 16-bit ports";
    return false;
  }
  window->first = static_cast<uint32_t>(start);
  window->last = static_cast<uint32_t>(end);
  return true;
}

// Together the three tests keep the window inside one 256-port block: 0xE400-0xE4FF passes with
// 256 ports, 0xE480-0xE4FF fails on its start, and 0xE400-0xE47F is too short with 128 where 194
// are needed.
bool CheckWindowShape(const AdapterConfig& config, const IoWindow& window, std::string* error) {
  std::string name = config.address.Name();
  std::string range = Range(window.first, window.last);
  if (0 != window.first % IO_BASE_ALIGNMENT) {
    *error = name + ": the I/O window " + range +
             " does not start on a 256-port boundary, so BAR0's bits 8-15 do not give its base";
    return false;
  }
  if (window.Length() < REGISTER_WINDOW_PORTS) {
    *error = name + ": the I/O window " + range + " is " + std::to_string(window.Length()) +
             " ports long; the adapter's registers need " + std::to_string(REGISTER_WINDOW_PORTS);
    return false;
  }
  if (window.Length() > MAX_WINDOW_PORTS) {
    *error = name + ": the I/O window " + range + " is " + std::to_string(window.Length()) +
             " ports long; a TXP4xxx window is at most " + std::to_string(MAX_WINDOW_PORTS) +
             ", so this is no TXP4xxx register window";
    return false;
  }
  return true;
}

// allowedDriver is written only when a driver is bound and the caller accepts that; otherwise it
// stays as it came in.
bool CheckOwnership(const SysfsDevice& device, const AdapterConfig& config, bool allowBoundDriver,
                    std::string* allowedDriver, std::string* error) {
  std::string name = config.address.Name();
  if (0 == (config.command & COMMAND_IO_ENABLE)) {
    *error = name + ": I/O decoding is off in the command register (" + Hex(config.command) +
             "); enable the device first: echo 1 > " + device.Path() + "/enable";
    return false;
  }
  std::string driver;
  // An unreadable driver link refuses the adapter even with allowBoundDriver, because the caller
  // could not be told which driver it shares with.
  if (!device.BoundDriver(&driver, error)) {
    return false;
  }
  if (driver.empty()) {
    return true;
  }
  if (allowBoundDriver) {
    *allowedDriver = driver;
    return true;
  }
  *error = name + " is bound to the kernel driver " + driver +
           ", which drives the same registers; unbind it first: echo " + name + " > " +
           device.Path() + "/driver/unbind";
  return false;
}

}  // namespace

std::unique_ptr<SysfsDevice> SysfsDevice::Open(const std::string& sysfsRoot,
                                               const PciAddress& address, std::string* error) {
  std::string name = address.Name();
  std::string path = sysfsRoot + "/bus/pci/devices/" + name;
  // The name itself is the kernel's link to the device's directory.
  int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    *error = ENOENT == errno ? name + ": the device has gone from " + path
                             : "cannot open " + path + ": " + strerror(errno);
    return nullptr;
  }
  // The constructor is private, so make_unique could not call it; the new object takes over the
  // directory descriptor.
  return std::unique_ptr<SysfsDevice>(new SysfsDevice(path, name, UniqueFd(dir)));
}

UniqueFd SysfsDevice::OpenResource0(std::string* error) const {
  std::string file = path_ + "/resource0";
  UniqueFd fd(openat(dir_.get(), "resource0", O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    // Kept at once, because building the messages below may change errno.
    int fault = errno;
    if (ENOENT == fault) {
      *error = name_ + ": " + file +
               " is missing, so the adapter's window cannot be reached: the device has gone or "
               "the kernel has not set up BAR0";
    } else if (ELOOP == fault) {
      *error = name_ + ": " + file + " is a symbolic link, not the kernel's file; refusing it";
    } else if (EACCES == fault || EPERM == fault) {
      *error = "cannot open " + file + ": " + strerror(fault) + "; port I/O needs root";
    } else {
      *error = "cannot open " + file + ": " + strerror(fault);
    }
    return UniqueFd();
  }
  struct stat status {};
  // O_NOFOLLOW stops only links, so the type is tested too. Asking the open descriptor rather than
  // the name leaves no gap in which the file could be exchanged.
  if (0 != fstat(fd.get(), &status) || !S_ISREG(status.st_mode)) {
    *error = name_ + ": " + file + " is not the kernel's file; refusing it";
    return UniqueFd();
  }
  return fd;
}

bool SysfsDevice::ReadBar0Resource(uint64_t* start, uint64_t* end, uint64_t* flags,
                                   std::string* error) const {
  std::string file = path_ + "/resource";
  // Without O_NONBLOCK, opening a FIFO of this name would wait for a writer; with it the open
  // returns and the pread below fails.
  UniqueFd fd(openat(dir_.get(), "resource", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    *error =
        ENOENT == errno ? name_ + ": the device has gone from " + path_ : "cannot read " + file;
    return false;
  }
  char text[RESOURCE_FILE_SIZE];
  ssize_t length = pread(fd.get(), text, sizeof text - 1, 0);
  if (length <= 0) {
    *error = "cannot read " + file;
    return false;
  }
  std::string line(text, static_cast<size_t>(length));
  // The first line is BAR0's. With no newline, find gives npos and substr keeps the whole text.
  line = line.substr(0, line.find('\n'));
  std::istringstream fields(line);
  // Hex extraction accepts the 0x prefix: "0xe400 0xe4ff 0x40101" gives start, end and flags. One
  // missing or malformed field fails the stream, and the outputs are then not to be used.
  fields >> std::hex >> *start >> *end >> *flags;
  if (!fields) {
    *error = file + ": unreadable first line \"" + Printable(line) + "\"";
    return false;
  }
  return true;
}

bool SysfsDevice::BoundDriver(std::string* driver, std::string* error) const {
  char target[DRIVER_LINK_SIZE];
  // readlinkat adds no terminating null, so the string below is built from the returned length.
  ssize_t length = readlinkat(dir_.get(), "driver", target, sizeof target);
  if (length < 0) {
    if (ENOENT == errno) {
      driver->clear();
      return true;
    }
    *error = name_ + ": cannot read " + path_ + "/driver (" + strerror(errno) +
             "), so it is not known whether a kernel driver holds the adapter; refusing it";
    return false;
  }
  // Keeps the last path component: "../../bus/pci/drivers/abc" gives "abc". Without a slash, npos
  // + 1 wraps to 0 and the whole link is kept.
  std::string link(target, static_cast<size_t>(length));
  *driver = Printable(link.substr(link.rfind('/') + 1));
  return true;
}

std::optional<CheckedAdapter> CheckAdapter(const SysfsDevice& device, const AdapterConfig& config,
                                           bool allowBoundDriver, std::string* error) {
  // Comes first because the address mask used later fits only an I/O BAR; a memory BAR has other
  // flag bits.
  if (0 == (config.bar0 & BAR_IO_SPACE)) {
    *error = config.address.Name() + ": BAR0 (" + Hex(config.bar0, 8) +
             ") is a memory BAR, not an I/O window; this is no TXP4xxx register window";
    return std::nullopt;
  }
  CheckedAdapter checked;
  // The order matters: ReadWindow fills the window that CheckWindowShape measures, and || stops at
  // the first failure so that its message stays.
  if (!ReadWindow(device, config, &checked.window, error) ||
      !CheckWindowShape(config, checked.window, error) ||
      !CheckOwnership(device, config, allowBoundDriver, &checked.allowedDriver, error)) {
    return std::nullopt;
  }
  return checked;
}

// An empty result also covers a file that is absent or has no bracketed mode, so it means no
// lockdown was seen, not that port I/O will work.
std::optional<std::string> LockdownForbiddingPortIo(const std::string& sysfsRoot) {
  std::ifstream in(sysfsRoot + "/kernel/security/lockdown");
  std::string modes;
  if (!in || !std::getline(in, modes)) {
    return std::nullopt;
  }
  // The active mode is in brackets: "none [integrity] confidentiality" has them at 5 and 15, so
  // the 9 characters from 6 give "integrity". If '[' is absent, the second search starts at npos
  // and finds nothing either.
  size_t open = modes.find('[');
  size_t close = modes.find(']', open);
  if (std::string::npos == open || std::string::npos == close) {
    return std::nullopt;
  }
  std::string chosen = modes.substr(open + 1, close - open - 1);
  if ("none" == chosen) {
    return std::nullopt;
  }
  return chosen;
}

}  // namespace txplinux
