#include "platform/sim/default_machine.h"

#include <fstream>
#include <stdexcept>
#include <string>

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
constexpr FactoryAdapter kFactoryAdapters[] = {
    {"adapter0", 1, 13 * 100000 + 45001, "1.00"},
    {"adapter1", 2, 13 * 100000 + 46001, "2.00"},
};

void WriteNew(const std::filesystem::path& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) {
    throw std::runtime_error(path.string() + ": cannot write");
  }
}

}  // namespace

void CreateDefaultMachine(const std::filesystem::path& machineDir) {
  std::error_code error;
  if (!std::filesystem::create_directory(machineDir, error)) {
    throw std::runtime_error(machineDir.string() + ": cannot create the machine directory" +
                             (error ? ": " + error.message() : ": it exists"));
  }
  for (const FactoryAdapter& adapter : kFactoryAdapters) {
    std::string name = adapter.name;
    auto nvram = FactoryNvramImage(adapter.generation, adapter.serialNumber);
    WriteNew(machineDir / (name + ".nvram"), nvram.data(), nvram.size());
    auto flash = BuildBiosImage(adapter.generation, adapter.biosVersion);
    WriteNew(machineDir / (name + ".flash"), flash.data(), flash.size());
  }
  std::string json = DefaultMachineJson();
  WriteNew(machineDir / "machine.json", json.data(), json.size());
}

}  // namespace txpsim
