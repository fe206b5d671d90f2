#include "platform/linux/linux_settings.h"

#include <cstdlib>
#include <string>

namespace txplinux {
namespace {

constexpr const char* SIM_PREFIX = "sim:";
// Simulated ports are a test's: they are taken only when the test says so as well.
constexpr const char* TEST_SWITCH = "TXP_LINUX_TEST";

// The settings that make the backend believe in another machine.
constexpr const char* TEST_SETTINGS[] = {"TXP_LINUX_SYSFS", "TXP_LINUX_PCI_DUMP",
                                         "TXP_LINUX_ALLOW_BOUND"};

// A program given privileges by setuid or file capabilities sees none of its
// caller's settings.
const char* Setting(const char* name) {
  const char* value = secure_getenv(name);
  return (value != nullptr && *value != '\0') ? value : nullptr;
}

bool ReadSwitch(const char* name, bool* value, std::string* error) {
  const char* text = Setting(name);
  if (text == nullptr) {
    return true;
  }
  std::string answer = text;
  if ("0" != answer && "1" != answer) {
    *error = std::string(name) + ": \"" + answer + "\" is neither 0 nor 1";
    return false;
  }
  *value = "1" == answer;
  return true;
}

bool TestSwitchSet() {
  const char* text = Setting(TEST_SWITCH);
  return text != nullptr && std::string("1") == text;
}

bool ReadPortMethod(LinuxSettings* settings, std::string* error) {
  const char* text = Setting("TXP_LINUX_PORTS");
  if (text == nullptr) {
    return true;
  }
  std::string method = text;
  if ("auto" == method) {
    settings->portMethod = PortMethod::AUTO;
  } else if ("resource" == method) {
    settings->portMethod = PortMethod::RESOURCE;
  } else if ("ioperm" == method) {
    settings->portMethod = PortMethod::IOPERM;
  } else if (0 == method.rfind(SIM_PREFIX, 0) && method.size() > std::string(SIM_PREFIX).size()) {
    if (!TestSwitchSet()) {
      *error = "TXP_LINUX_PORTS: \"" + method +
               "\" drives a simulated machine's ports, a test setting taken only with " +
               TEST_SWITCH + "=1; unset it to drive real adapters";
      return false;
    }
    settings->portMethod = PortMethod::SIM;
    settings->simMachineDir = method.substr(std::string(SIM_PREFIX).size());
  } else {
    *error = "TXP_LINUX_PORTS: unknown method \"" + method +
             "\" (known: auto, resource, ioperm, sim:<machine dir>)";
    return false;
  }
  return true;
}

void ReadPath(const char* name, std::string* value) {
  const char* text = Setting(name);
  if (text != nullptr) {
    *value = text;
  }
}

const char* PortMethodText(const LinuxSettings& settings) {
  switch (settings.portMethod) {
    case PortMethod::AUTO:
      return "ports through sysfs resource0 (ioperm fallback)";
    case PortMethod::RESOURCE:
      return "ports through sysfs resource0";
    case PortMethod::IOPERM:
      return "ports through ioperm";
    case PortMethod::SIM:
      return "ports of simulated machine ";
  }
  return "";
}

bool TestSettingsOnlyWithSimulatedPorts(const LinuxSettings& settings, std::string* error) {
  if (PortMethod::SIM == settings.portMethod) {
    return true;
  }
  for (const char* name : TEST_SETTINGS) {
    if (Setting(name) != nullptr) {
      *error = std::string(name) +
               ": a test setting, which works only with TXP_LINUX_PORTS=sim:<machine dir>; "
               "unset it to drive real adapters";
      return false;
    }
  }
  return true;
}

}  // namespace

bool ReadLinuxSettings(LinuxSettings* settings, std::string* error) {
  ReadPath("TXP_LINUX_SYSFS", &settings->sysfsRoot);
  ReadPath("TXP_LINUX_PCI_DUMP", &settings->pciDump);
  return ReadSwitch("TXP_LINUX_ALLOW_BOUND", &settings->allowBoundDriver, error) &&
         ReadSwitch("TXP_LINUX_LOCK_WAIT", &settings->waitForLock, error) &&
         ReadPortMethod(settings, error) && TestSettingsOnlyWithSimulatedPorts(*settings, error);
}

std::string DescribeLinuxSettings(const LinuxSettings& settings) {
  std::string bus = settings.pciDump.empty() ? "PCI bus through " + settings.sysfsRoot
                                             : "PCI dump file " + settings.pciDump;
  std::string ports = PortMethodText(settings);
  if (PortMethod::SIM == settings.portMethod) {
    ports += settings.simMachineDir;
  }
  return "Linux PC, " + bus + ", " + ports;
}

}  // namespace txplinux
