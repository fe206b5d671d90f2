#include "control/system_settings.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/safe_open.h"

namespace {

constexpr char DEFAULT_SETTINGS_FILE[] = "/etc/txpflash.conf";
constexpr size_t SETTINGS_LINE_LIMIT = 4096;

// What the file may set: the station's settings. The Linux backend's test
// settings are left out, as they only serve a test's simulated ports.
constexpr const char* KNOWN_SETTINGS[] = {
    "TXP_PLATFORM", "TXP_SIM_DIR", "TXP_LOG",       "TXP_TRACE", "TXP_PROGRESS",
    "TXP_JOBS",     "TXP_FLASH_SKIP_UNCHANGED",     "TXP_LINUX_LOCK_WAIT",
    "TXP_APPROVED_IMAGES", "TXP_FLASH_ALLOW_MISMATCH", "TXP_STATION",
};

bool Known(const std::string& key) {
  for (const char* known : KNOWN_SETTINGS) {
    if (key == known) {
      return true;
    }
  }
  return false;
}

const char* SettingOrEmpty(const char* name) {
  const char* value = secure_getenv(name);
  return nullptr == value ? "" : value;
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
bool ApplyLine(const char* path, int lineNumber, std::string line) {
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
  std::string key = line.substr(0, equals);
  if (!Known(key)) {
    return Refuse(path, lineNumber, ("unknown setting \"" + Escaped(key) + "\"").c_str());
  }
  // An empty variable counts as unset, so it is the file's to set.
  if ('\0' == SettingOrEmpty(key.c_str())[0]) {
    setenv(key.c_str(), line.c_str() + equals + 1, 1);
  }
  return true;
}

bool ApplyFile(const char* path, FILE* file) {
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
    if (!ApplyLine(path, lineNumber++, line)) {
      return false;
    }
    line.clear();
  }
  if (0 != ferror(file)) {
    return Refuse(path, lineNumber, strerror(errno));
  }
  return ApplyLine(path, lineNumber, line);
}

}  // namespace

bool LoadSystemSettings() {
  const char* named = SettingOrEmpty("TXP_CONFIG");
  const char* path = '\0' != named[0] ? named : DEFAULT_SETTINGS_FILE;
  SafeFile settings = SafeOpen(path, OPEN_READ_BACK, NEW_FILE_MODE);
  if (!settings.ok()) {
    // A station without the file has no settings; a file named is meant to be there.
    if (ENOENT == settings.error().code() && path == DEFAULT_SETTINGS_FILE) {
      return true;
    }
    fprintf(stderr, "TXP_CONFIG: cannot read %s: %s\n", path, settings.error().text().c_str());
    return false;
  }
  int fd = settings.ReleaseFd();
  FILE* file = fdopen(fd, "r");
  if (nullptr == file) {
    close(fd);
    fprintf(stderr, "TXP_CONFIG: cannot read %s: %s\n", path, strerror(errno));
    return false;
  }
  bool applied = ApplyFile(path, file);
  fclose(file);
  return applied;
}

// The Linux backend takes simulated ports only in a test (TXP_LINUX_TEST=1);
// the run then says so, as the adapters on the bus are not the ones driven.
void WarnIfLinuxPortsSimulated() {
  const char* ports = SettingOrEmpty("TXP_LINUX_PORTS");
  if (0 == strncmp(ports, "sim:", 4) && 0 == strcmp(SettingOrEmpty("TXP_LINUX_TEST"), "1")) {
    fprintf(stderr,
            "txpflash: warning: TXP_LINUX_PORTS=%s: the ports are those of a simulated machine, "
            "not of the adapters on the bus; no real adapter is programmed\n",
            ports);
  }
}

void WarnIfSimulatedWhereRealIsLikely() {
  const char* platform = SettingOrEmpty("TXP_PLATFORM");
  if (0 == strcmp(platform, "linux")) {
    WarnIfLinuxPortsSimulated();
    return;
  }
  if ('\0' != platform[0] && 0 != strcmp(platform, "sim")) {
    return;
  }
  bool underSudo = '\0' != SettingOrEmpty("SUDO_USER")[0];
  bool rootOnDefaultMachine = 0 == geteuid() && '\0' == SettingOrEmpty("TXP_SIM_DIR")[0];
  if (underSudo || rootOnDefaultMachine) {
    fprintf(stderr,
            "txpflash: warning: this run drives the simulated PC, not a real adapter; set "
            "TXP_PLATFORM=linux (in /etc/txpflash.conf for every run) to program the adapters\n");
  }
}
