// The program's settings, read once at start into one value that nothing
// changes afterwards: the TXP_* variables of the environment over the
// station's settings file (/etc/txpflash.conf, or the file TXP_CONFIG names).
// Every key is checked as it is read. A malformed value leaves the key at its
// default and keeps the reason, which the part of the program that uses the
// key tells when it comes to it, so that a run says what is wrong at the
// moment it always has (after a usage message, after the banner, ...).
//
// A key is one row of the table in settings.cpp (its name, whether the file
// may set it, the function that reads its text) and one member below.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace txp {

constexpr char DEFAULT_PLATFORM[] = "sim";
constexpr char DEFAULT_SIM_MACHINE_DIR[] = "txpsim";

enum class ProgressMode { AUTO, ALWAYS, NEVER };

// TXP_JOBS=all: every adapter at once.
constexpr int JOBS_ALL = -1;

enum class PortMethod {
  AUTO,      // resource0, and on x86 ioperm when resource0 cannot be used
  RESOURCE,  // the device's sysfs resource0 file only
  IOPERM,    // ioperm and inw/outw only (x86)
  SIM,       // the register windows of a simulated machine directory
};

// A sector erase may take up to 15 s within the flash datasheet's limits; a
// status poll goes on for twice that before the program calls it failed.
constexpr uint32_t MINIMUM_POLL_MILLISECONDS = 30000;

// The Linux backend's, from TXP_LINUX_* so that the program's command line
// stays the same on every platform. The ones that point the backend at a
// made-up machine (another sysfs, a dump of a bus, a driver that may be
// ignored) are for tests and demonstrations: they work only together with
// simulated ports, which are taken only with TXP_LINUX_TEST=1 as well, so
// that no setting can aim a run on real adapters at a file or a device of
// someone's choosing.
struct LinuxSettings {
  std::string sysfsRoot = "/sys";            // TXP_LINUX_SYSFS (simulated ports only)
  std::string pciDump;                       // TXP_LINUX_PCI_DUMP (simulated ports only)
  bool allowBoundDriver = false;             // TXP_LINUX_ALLOW_BOUND (simulated ports only)
  PortMethod portMethod = PortMethod::AUTO;  // TXP_LINUX_PORTS
  std::string portsText;                     // TXP_LINUX_PORTS as given
  bool testSwitch = false;                   // TXP_LINUX_TEST=1: simulated ports are taken
  std::string simMachineDir;                 // TXP_LINUX_PORTS=sim:<dir>
  bool waitForLock = true;                   // TXP_LINUX_LOCK_WAIT
  // The least wall-clock time of a flash status poll; no variable sets it.
  uint32_t minimumPollMilliseconds = MINIMUM_POLL_MILLISECONDS;
};

struct Settings {
  std::string platform = DEFAULT_PLATFORM;              // TXP_PLATFORM
  std::string simMachineDir = DEFAULT_SIM_MACHINE_DIR;  // TXP_SIM_DIR
  bool simMachineDirGiven = false;                      // TXP_SIM_DIR was set
  std::string logPath;                                  // TXP_LOG; empty: no run log
  std::string tracePath;                                // TXP_TRACE; empty: no trace
  ProgressMode progress = ProgressMode::AUTO;           // TXP_PROGRESS
  int jobs = 1;                                         // TXP_JOBS: adapters at once, or JOBS_ALL
  bool flashSkipUnchanged = false;                      // TXP_FLASH_SKIP_UNCHANGED
  bool flashAllowMismatch = false;  // TXP_FLASH_ALLOW_MISMATCH: an image for another adapter
  std::string approvedImagesPath;   // TXP_APPROVED_IMAGES; empty: every input file is taken
  LinuxSettings linuxBackend;       // TXP_LINUX_*
  std::string stationName;          // TXP_STATION; empty: the host's name
  std::string sudoUser;             // SUDO_USER: who runs the program through sudo
  bool underSudo = false;           // SUDO_USER is set

  // Why key's value was refused, one line; empty when it was not.
  const std::string& Fault(const std::string& key) const;
  // The first refusal among the TXP_LINUX_* keys, a test setting given
  // without simulated ports included; empty when there is none.
  const std::string& LinuxFault() const;

  std::vector<std::pair<std::string, std::string>> faults;  // key, reason; in table order
};

// True when key's value was good (or unset); otherwise says why on standard
// error, one line, and returns false.
bool SettingAccepted(const Settings& settings, const std::string& key);

// The settings of a run of txpflash: the file (when there, or when TXP_CONFIG
// names one) under the environment. False, with one line on standard error,
// when the file cannot be read, is not a safe file (owned by root or the
// caller, writable by nobody else) or holds a line that is not a known
// KEY=VALUE: the run then ends before anything is printed or touched.
bool LoadSettings(Settings* settings);

// The environment's settings alone, with no file: for txpsim, which names the
// machine directory as txpflash does, and for tests.
Settings EnvironmentSettings();

}  // namespace txp
