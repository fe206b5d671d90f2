#include "platform/linux/sysfs_checks.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/linux/fault_report.h"

namespace txplinux {
namespace {

constexpr uint32_t BAR_IO_SPACE = 0x1;            // bit 0: the BAR maps I/O space
constexpr uint32_t BAR_IO_ADDRESS_MASK = ~0x3u;   // bits 0-1 are flags
constexpr uint64_t IORESOURCE_IO = 0x100;         // the kernel's flag for an I/O window
constexpr uint16_t COMMAND_IO_ENABLE = 0x0001;    // the device answers I/O cycles
constexpr uint32_t REGISTER_WINDOW_PORTS = 0xC2;  // up to REG_COMMAND at 0xC0, 16 bits wide
constexpr uint32_t IO_BASE_ALIGNMENT = 0x100;     // the program takes the base from bits 8-15
constexpr uint64_t LAST_PORT = 0xFFFF;

std::string Hex(uint64_t value, int digits = 4) {
  char text[32];
  snprintf(text, sizeof text, "0x%0*" PRIX64, digits, value);
  return text;
}

std::string Range(uint64_t first, uint64_t last) { return Hex(first) + "-" + Hex(last); }

bool ReadWindow(const SysfsDevice& device, const AdapterConfig& config, IoWindow* window,
                std::string* error) {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t flags = 0;
  if (!device.ReadBar0Resource(&start, &end, &flags, error)) {
    return false;
  }
  std::string name = config.address.Name();
  if (0 == (flags & IORESOURCE_IO) || end < start) {
    *error = name + ": the kernel has no I/O window for BAR0 (" + device.Path() + "/resource)";
    return false;
  }
  uint32_t barStart = config.bar0 & BAR_IO_ADDRESS_MASK;
  if (barStart != start) {
    *error = name + ": BAR0 holds I/O address " + Hex(barStart) + " but the kernel has " +
             Range(start, end) + " for it; the card is not set up as the kernel assigned it";
    return false;
  }
  if (end > LAST_PORT) {
    *error = name + ": the I/O window " + Range(start, end) + " lies beyond the 16-bit ports";
    return false;
  }
  window->first = static_cast<uint32_t>(start);
  window->last = static_cast<uint32_t>(end);
  return true;
}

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
  return true;
}

bool CheckOwnership(const SysfsDevice& device, const AdapterConfig& config, bool allowBoundDriver,
                    std::string* error) {
  std::string name = config.address.Name();
  if (0 == (config.command & COMMAND_IO_ENABLE)) {
    *error = name + ": I/O decoding is off in the command register (" + Hex(config.command) +
             "); enable the device first: echo 1 > " + device.Path() + "/enable";
    return false;
  }
  std::optional<std::string> driver = device.BoundDriver();
  if (!driver) {
    return true;
  }
  if (allowBoundDriver) {
    ReportFault(name + " is bound to the kernel driver " + *driver +
                "; going on because TXP_LINUX_ALLOW_BOUND=1");
    return true;
  }
  *error = name + " is bound to the kernel driver " + *driver +
           ", which drives the same registers; unbind it first: echo " + name + " > " +
           device.Path() + "/driver/unbind (or set TXP_LINUX_ALLOW_BOUND=1, at your own risk)";
  return false;
}

}  // namespace

SysfsDevice::SysfsDevice(const std::string& sysfsRoot, const PciAddress& address)
    : path_(sysfsRoot + "/bus/pci/devices/" + address.Name()) {}

std::string SysfsDevice::ResourceFile(int bar) const {
  return path_ + "/resource" + std::to_string(bar);
}

bool SysfsDevice::ReadBar0Resource(uint64_t* start, uint64_t* end, uint64_t* flags,
                                   std::string* error) const {
  std::string file = path_ + "/resource";
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) {
    *error = "cannot read " + file;
    return false;
  }
  std::istringstream fields(line);
  fields >> std::hex >> *start >> *end >> *flags;
  if (!fields) {
    *error = file + ": unreadable first line \"" + line + "\"";
    return false;
  }
  return true;
}

std::optional<std::string> SysfsDevice::BoundDriver() const {
  std::error_code failed;
  std::filesystem::path link = std::filesystem::read_symlink(path_ + "/driver", failed);
  if (failed) {
    return std::nullopt;
  }
  return link.filename().string();
}

std::optional<IoWindow> CheckAdapter(const std::string& sysfsRoot, const AdapterConfig& config,
                                     bool allowBoundDriver, std::string* error) {
  if (0 == (config.bar0 & BAR_IO_SPACE)) {
    *error = config.address.Name() + ": BAR0 (" + Hex(config.bar0, 8) +
             ") is a memory BAR, not an I/O window; this is no TXP4xxx register window";
    return std::nullopt;
  }
  SysfsDevice device(sysfsRoot, config.address);
  IoWindow window;
  if (!ReadWindow(device, config, &window, error) || !CheckWindowShape(config, window, error) ||
      !CheckOwnership(device, config, allowBoundDriver, error)) {
    return std::nullopt;
  }
  return window;
}

std::optional<std::string> LockdownForbiddingPortIo(const std::string& sysfsRoot) {
  std::ifstream in(sysfsRoot + "/kernel/security/lockdown");
  std::string modes;
  if (!in || !std::getline(in, modes)) {
    return std::nullopt;
  }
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
