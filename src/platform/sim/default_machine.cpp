#include "platform/sim/default_machine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "base/safe_open.h"
#include "platform/sim/factory_contents.h"
#include "platform/sim/machine_config.h"

namespace txpsim {
namespace {

struct FactoryAdapter {
  const char* name;
  int generation;
  uint32_t serialNumber;
  const char* biosVersion;
};

// Serial values: letter index * 100000 + number, so these read n45001 and n46001.
constexpr FactoryAdapter FACTORY_ADAPTERS[] = {
    {"adapter0", 1, 13 * 100000 + 45001, "1.00"},
    {"adapter1", 2, 13 * 100000 + 46001, "2.00"},
};

void WriteNew(const std::filesystem::path& path, const void* data, size_t size) {
  SafeFile created = SafeOpen(path.c_str(), OPEN_CREATE_NEW, NEW_FILE_MODE);
  if (!created.ok() || static_cast<ssize_t>(size) != write(created.fd(), data, size)) {
    throw std::runtime_error(path.string() + ": cannot write");
  }
}

// The machine.json text of the default machine, every key written out so that
// it shows what a device can have.
std::string DefaultMachineJson() {
  return R"({
  "format": 1,
  "pci_bios": true,
  "devices": [
    {
      "name": "adapter0",
      "generation": 1,
      "bus": 1, "slot": 0, "function": 0,
      "bar0": "0x0301",
      "subsystem_id": "0x0001",
      "subsystem_vendor_id": "0x1F3A",
      "saved_register": "0x0000",
      "flash_device_code": "0x6D",
      "nvram_file": "adapter0.nvram",
      "flash_file": "adapter0.flash",
      "faults": {}
    },
    {
      "name": "adapter1",
      "generation": 2,
      "bus": 2, "slot": 0, "function": 0,
      "bar0": "0x0401",
      "subsystem_id": "0x0002",
      "subsystem_vendor_id": "0x1F3A",
      "saved_register": "0x0000",
      "flash_device_code": "0x20",
      "nvram_file": "adapter1.nvram",
      "flash_file": "adapter1.flash",
      "faults": {}
    }
  ]
}
)";
}

void WriteDefaultMachine(const std::filesystem::path& dir) {
  for (const FactoryAdapter& adapter : FACTORY_ADAPTERS) {
    std::string name = adapter.name;
    auto nvram = FactoryNvramImage(adapter.generation, adapter.serialNumber);
    WriteNew(dir / (name + ".nvram"), nvram.data(), nvram.size());
    auto flash = BuildBiosImage(adapter.generation, adapter.biosVersion);
    WriteNew(dir / (name + ".flash"), flash.data(), flash.size());
  }
  std::string json = DefaultMachineJson();
  WriteNew(dir / "machine.json", json.data(), json.size());
}

}  // namespace

// The machine is built in a sibling directory and renamed into place in one
// step, so that two programs starting on a new directory at once both find a
// whole machine there, never a half-written one.
bool CreateDefaultMachine(const std::filesystem::path& machineDir) {
  std::filesystem::path target = machineDir.has_filename() ? machineDir : machineDir.parent_path();
  std::filesystem::path parent = target.has_parent_path() ? target.parent_path() : ".";
  std::string pattern = (parent / ("." + target.filename().string() + ".new-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error(target.string() +
                             ": cannot create the machine directory: " + strerror(errno));
  }
  std::filesystem::path building = pattern;
  try {
    // mkdtemp makes the directory private; the machine gets the usual mode,
    // writable by its owner alone whatever the umask.
    mode_t mask = umask(0);
    umask(mask);
    std::filesystem::permissions(building, static_cast<std::filesystem::perms>(0755 & ~mask));
    WriteDefaultMachine(building);
  } catch (...) {
    std::filesystem::remove_all(building);
    throw;
  }
  if (0 == rename(building.c_str(), target.c_str())) {
    return true;
  }
  int renameError = errno;
  std::filesystem::remove_all(building);
  if (EEXIST == renameError || ENOTEMPTY == renameError) {
    return false;
  }
  throw std::runtime_error(target.string() +
                           ": cannot create the machine directory: " + strerror(renameError));
}

}  // namespace txpsim
