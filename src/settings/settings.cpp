// The one reader of the environment. secure_getenv: a program given
// privileges by setuid or file capabilities sees none of its caller's
// settings.
#include "settings/settings.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "base/safe_open.h"

namespace txp {
namespace {

constexpr char DEFAULT_SETTINGS_FILE[] = "/etc/txpflash.conf";
constexpr size_t SETTINGS_LINE_LIMIT = 4096;
constexpr char SIM_PREFIX[] = "sim:";
// A job count is read no further than this; a station has far fewer adapters.
constexpr long JOBS_READ_LIMIT = 1000000;

using Reader = bool (*)(const std::string& text, Settings* settings, std::string* fault);

struct SettingKey {
  const char* name;
  bool inFile;  // the station's settings file may set it
  Reader read;  // takes a text that is not empty; false with the reason
};

bool ReadPlatform(const std::string& text, Settings* settings, std::string* fault) {
  settings->platform = text;
  if ("sim" == text || "linux" == text) {
    return true;
  }
  *fault = "TXP_PLATFORM: unknown platform \"" + text + "\" (known: sim, linux)";
  return false;
}

bool ReadSimMachineDir(const std::string& text, Settings* settings, std::string*) {
  settings->simMachineDir = text;
  settings->simMachineDirGiven = true;
  return true;
}

bool ReadLogPath(const std::string& text, Settings* settings, std::string*) {
  settings->logPath = text;
  return true;
}

bool ReadApprovedImages(const std::string& text, Settings* settings, std::string*) {
  settings->approvedImagesPath = text;
  return true;
}

bool ReadStationName(const std::string& text, Settings* settings, std::string*) {
  settings->stationName = text;
  return true;
}

bool ReadTracePath(const std::string& text, Settings* settings, std::string*) {
  settings->tracePath = text;
  return true;
}

bool ReadProgress(const std::string& text, Settings* settings, std::string* fault) {
  if ("auto" == text) {
    settings->progress = ProgressMode::AUTO;
  } else if ("always" == text) {
    settings->progress = ProgressMode::ALWAYS;
  } else if ("never" == text) {
    settings->progress = ProgressMode::NEVER;
  } else {
    *fault = "TXP_PROGRESS: unknown value \"" + text + "\" (known: auto, always, never)";
    return false;
  }
  return true;
}

// "all", or a plain decimal number of at least 1.
bool ReadJobs(const std::string& text, Settings* settings, std::string* fault) {
  if ("all" == text) {
    settings->jobs = JOBS_ALL;
    return true;
  }
  long count = 0;
  for (char digit : text) {
    if (digit < '0' || digit > '9') {
      count = 0;
      break;
    }
    count = std::min(count * 10 + (digit - '0'), JOBS_READ_LIMIT);
  }
  if (count < 1) {
    *fault =
        "TXP_JOBS: unknown value \"" + text + "\" (known: a number of adapters at a time, all)";
    return false;
  }
  settings->jobs = static_cast<int>(count);
  return true;
}

bool ReadSkipUnchanged(const std::string& text, Settings* settings, std::string* fault) {
  if ("0" != text && "1" != text) {
    *fault = "TXP_FLASH_SKIP_UNCHANGED: unknown value \"" + text + "\" (known: 0, 1)";
    return false;
  }
  settings->flashSkipUnchanged = "1" == text;
  return true;
}

bool ReadAllowMismatch(const std::string& text, Settings* settings, std::string* fault) {
  if ("0" != text && "1" != text) {
    *fault = "TXP_FLASH_ALLOW_MISMATCH: unknown value \"" + text + "\" (known: 0, 1)";
    return false;
  }
  settings->flashAllowMismatch = "1" == text;
  return true;
}

bool ReadSwitch(const char* name, const std::string& text, bool* value, std::string* fault) {
  if ("0" != text && "1" != text) {
    *fault = std::string(name) + ": \"" + text + "\" is neither 0 nor 1";
    return false;
  }
  *value = "1" == text;
  return true;
}

bool ReadLinuxSysfs(const std::string& text, Settings* settings, std::string*) {
  settings->linuxBackend.sysfsRoot = text;
  return true;
}

bool ReadLinuxPciDump(const std::string& text, Settings* settings, std::string*) {
  settings->linuxBackend.pciDump = text;
  return true;
}

bool ReadLinuxAllowBound(const std::string& text, Settings* settings, std::string* fault) {
  return ReadSwitch("TXP_LINUX_ALLOW_BOUND", text, &settings->linuxBackend.allowBoundDriver, fault);
}

bool ReadLinuxLockWait(const std::string& text, Settings* settings, std::string* fault) {
  return ReadSwitch("TXP_LINUX_LOCK_WAIT", text, &settings->linuxBackend.waitForLock, fault);
}

// Anything but "1" leaves simulated ports refused.
bool ReadLinuxTest(const std::string& text, Settings* settings, std::string*) {
  settings->linuxBackend.testSwitch = "1" == text;
  return true;
}

// Simulated ports are a test's: they are taken only when the test says so as well.
bool ReadLinuxPorts(const std::string& text, Settings* settings, std::string* fault) {
  LinuxSettings& linuxBackend = settings->linuxBackend;
  linuxBackend.portsText = text;
  if ("auto" == text) {
    linuxBackend.portMethod = PortMethod::AUTO;
  } else if ("resource" == text) {
    linuxBackend.portMethod = PortMethod::RESOURCE;
  } else if ("ioperm" == text) {
    linuxBackend.portMethod = PortMethod::IOPERM;
  } else if (text.starts_with(SIM_PREFIX) && text.size() > strlen(SIM_PREFIX)) {
    if (!linuxBackend.testSwitch) {
      *fault = "TXP_LINUX_PORTS: \"" + text +
               "\" drives a simulated machine's ports, a test setting taken only with "
               "TXP_LINUX_TEST=1; unset it to drive real adapters";
      return false;
    }
    linuxBackend.portMethod = PortMethod::SIM;
    linuxBackend.simMachineDir = text.substr(strlen(SIM_PREFIX));
  } else {
    *fault = "TXP_LINUX_PORTS: unknown method \"" + text +
             "\" (known: auto, resource, ioperm, sim:<machine dir>)";
    return false;
  }
  return true;
}

// Every setting. The Linux backend's test settings and its port method are
// left out of the file, as they only serve a test's simulated ports.
constexpr SettingKey KEYS[] = {
    {"TXP_PLATFORM", true, ReadPlatform},
    {"TXP_SIM_DIR", true, ReadSimMachineDir},
    {"TXP_LOG", true, ReadLogPath},
    {"TXP_TRACE", true, ReadTracePath},
    {"TXP_PROGRESS", true, ReadProgress},
    {"TXP_JOBS", true, ReadJobs},
    {"TXP_FLASH_SKIP_UNCHANGED", true, ReadSkipUnchanged},
    {"TXP_APPROVED_IMAGES", true, ReadApprovedImages},
    {"TXP_FLASH_ALLOW_MISMATCH", true, ReadAllowMismatch},
    {"TXP_STATION", true, ReadStationName},
    {"TXP_LINUX_SYSFS", false, ReadLinuxSysfs},
    {"TXP_LINUX_PCI_DUMP", false, ReadLinuxPciDump},
    {"TXP_LINUX_ALLOW_BOUND", false, ReadLinuxAllowBound},
    {"TXP_LINUX_LOCK_WAIT", true, ReadLinuxLockWait},
    {"TXP_LINUX_TEST", false, ReadLinuxTest},  // read before the port method, which it allows
    {"TXP_LINUX_PORTS", false, ReadLinuxPorts},
};

// The settings that make the Linux backend believe in another machine.
constexpr const char* LINUX_TEST_SETTINGS[] = {"TXP_LINUX_SYSFS", "TXP_LINUX_PCI_DUMP",
                                               "TXP_LINUX_ALLOW_BOUND"};

constexpr char LINUX_PREFIX[] = "TXP_LINUX_";

const SettingKey* FileKey(const std::string& name) {
  for (const SettingKey& key : KEYS) {
    if (key.inFile && name == key.name) {
      return &key;
    }
  }
  return nullptr;
}

std::string EnvironmentOrEmpty(const char* name) {
  const char* value = secure_getenv(name);
  return nullptr == value ? "" : value;
}

// Each key's text: the environment's, where the file may fill what is empty.
using Texts = std::map<std::string, std::string>;

Texts EnvironmentTexts() {
  Texts texts;
  for (const SettingKey& key : KEYS) {
    texts[key.name] = EnvironmentOrEmpty(key.name);
  }
  return texts;
}

// A key from the file is shown with its control characters as \xHH, so that
// the file cannot send the terminal a control sequence.
std::string Escaped(const std::string& text) {
  std::string shown;
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || 0x7F == byte) {
      char escaped[5];
      snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

bool Refuse(const char* path, int lineNumber, const char* what) {
  fprintf(stderr, "txpflash: %s line %d: %s\n", path, lineNumber, what);
  return false;
}

// One line: blank, a comment (#), or KEY=VALUE with no space around the sign.
bool TakeLine(const char* path, int lineNumber, std::string line, Texts* texts) {
  if (!line.empty() && '\r' == line.back()) {
    line.pop_back();
  }
  size_t start = line.find_first_not_of(" \t");
  if (std::string::npos == start || '#' == line[start]) {
    return true;
  }
  size_t equals = line.find('=');
  if (std::string::npos == equals) {
    return Refuse(path, lineNumber, "not a KEY=VALUE line");
  }
  std::string name = line.substr(0, equals);
  if (nullptr == FileKey(name)) {
    return Refuse(path, lineNumber, ("unknown setting \"" + Escaped(name) + "\"").c_str());
  }
  // An empty variable counts as unset, so it is the file's to set.
  std::string& text = (*texts)[name];
  if (text.empty()) {
    text = line.substr(equals + 1);
  }
  return true;
}

bool TakeFile(const char* path, FILE* file, Texts* texts) {
  std::string line;
  int lineNumber = 1;
  for (int c = fgetc(file); EOF != c; c = fgetc(file)) {
    if ('\n' != c) {
      if (line.size() >= SETTINGS_LINE_LIMIT) {
        return Refuse(path, lineNumber, "line too long");
      }
      line += static_cast<char>(c);
      continue;
    }
    if (!TakeLine(path, lineNumber++, line, texts)) {
      return false;
    }
    line.clear();
  }
  if (0 != ferror(file)) {
    return Refuse(path, lineNumber, strerror(errno));
  }
  return TakeLine(path, lineNumber, line, texts);
}

bool TakeSettingsFile(Texts* texts) {
  std::string named = EnvironmentOrEmpty("TXP_CONFIG");
  const char* path = named.empty() ? DEFAULT_SETTINGS_FILE : named.c_str();
  SafeFile opened = SafeOpen(path, OPEN_READ_BACK, NEW_FILE_MODE);
  if (!opened.ok()) {
    // A station without the file has no settings; a file named is meant to be there.
    if (ENOENT == opened.error().code() && named.empty()) {
      return true;
    }
    fprintf(stderr, "TXP_CONFIG: cannot read %s: %s\n", path, opened.error().text().c_str());
    return false;
  }
  int fd = opened.ReleaseFd();
  FILE* file = fdopen(fd, "r");
  if (nullptr == file) {
    close(fd);
    fprintf(stderr, "TXP_CONFIG: cannot read %s: %s\n", path, strerror(errno));
    return false;
  }
  bool taken = TakeFile(path, file, texts);
  fclose(file);
  return taken;
}

void CheckLinuxTestSettings(const Texts& texts, Settings* settings) {
  if (PortMethod::SIM == settings->linuxBackend.portMethod) {
    return;
  }
  for (const char* name : LINUX_TEST_SETTINGS) {
    if (!texts.at(name).empty()) {
      settings->faults.emplace_back(
          name, std::string(name) +
                    ": a test setting, which works only with TXP_LINUX_PORTS=sim:<machine dir>; "
                    "unset it to drive real adapters");
      return;
    }
  }
}

Settings ReadTexts(const Texts& texts) {
  Settings settings;
  for (const SettingKey& key : KEYS) {
    const std::string& text = texts.at(key.name);
    std::string fault;
    if (!text.empty() && !key.read(text, &settings, &fault)) {
      settings.faults.emplace_back(key.name, fault);
    }
  }
  CheckLinuxTestSettings(texts, &settings);
  settings.sudoUser = EnvironmentOrEmpty("SUDO_USER");
  settings.underSudo = !settings.sudoUser.empty();
  return settings;
}

const std::string NO_FAULT;

}  // namespace

const std::string& Settings::Fault(const std::string& key) const {
  for (const auto& [name, reason] : faults) {
    if (name == key) {
      return reason;
    }
  }
  return NO_FAULT;
}

const std::string& Settings::LinuxFault() const {
  for (const auto& [name, reason] : faults) {
    if (name.starts_with(LINUX_PREFIX)) {
      return reason;
    }
  }
  return NO_FAULT;
}

bool SettingAccepted(const Settings& settings, const std::string& key) {
  const std::string& fault = settings.Fault(key);
  if (fault.empty()) {
    return true;
  }
  fprintf(stderr, "%s\n", fault.c_str());
  return false;
}

bool LoadSettings(Settings* settings) {
  Texts texts = EnvironmentTexts();
  if (!TakeSettingsFile(&texts)) {
    return false;
  }
  *settings = ReadTexts(texts);
  return true;
}

Settings EnvironmentSettings() { return ReadTexts(EnvironmentTexts()); }

}  // namespace txp
