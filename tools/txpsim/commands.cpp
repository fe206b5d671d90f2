/*
 * Carries out the simulator's commands on a machine directory: one makes a default machine, one
 * prints the machine and the state of its chip files, and one writes a BIOS image to a file.
 * Showing parses machine.json and then describes the devices in turn, reading chip files for
 * adapters only. An existing directory gives exit status 1 with a message, while an unreadable
 * machine file or a failed image write is thrown to the caller.
 */
#include "tools/txpsim/commands.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "base/safe_open.h"
#include "platform/sim/chip_report.h"
#include "platform/sim/default_machine.h"
#include "platform/sim/factory_contents.h"
#include "platform/sim/machine_config.h"

namespace txpsim {
namespace {

constexpr size_t NVRAM_FILE_SIZE = 256;

// A file that cannot be opened gives no bytes, so DescribeChipFile reports it as a wrong size of 0
// bytes.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string DescribeChipFile(const std::filesystem::path& path, size_t size, bool isNvram) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    return "not made yet (a run creates it erased)";
  }
  std::vector<uint8_t> cells = ReadBytes(path);
  // Must come before the NOVRAM branch: the span there has a fixed length and would reach past the
  // end of a shorter vector.
  if (cells.size() != size) {
    return "wrong size: " + std::to_string(cells.size()) + " bytes, must be " +
           std::to_string(size);
  }
  if (isNvram) {
    return DescribeNvram(std::span<const uint8_t, NVRAM_FILE_SIZE>(cells.data(), NVRAM_FILE_SIZE));
  }
  return DescribeFlash(cells);
}

void ShowDevice(const DeviceConfig& device, const std::filesystem::path& machineDir) {
  printf("%s: ", device.name.c_str());
  if (device.IsAdapter()) {
    printf("generation %d adapter", device.generation);
  } else {
    printf("foreign device");
  }
  printf(", bus %u slot %u function %u, vendor %04X device %04X, subsystem %04X/%04X\n", device.bus,
         device.slot, device.function, device.vendorId, device.deviceId, device.subsystemVendorId,
         device.subsystemId);
  if (!device.IsAdapter()) {
    return;
  }
  // The window is the 256 ports around BAR0 with its low byte dropped: a BAR0 of D001 gives
  // D000-D0FF.
  printf("  I/O window %04X-%04X (BAR0 %04X), flash device code %02X\n", device.bar0 & 0xFF00,
         (device.bar0 & 0xFF00) + 0xFF, device.bar0, device.flash.deviceCode);
  printf("  NOVRAM %s: %s\n", device.nvramFile.c_str(),
         DescribeChipFile(machineDir / device.nvramFile, NVRAM_FILE_SIZE, true).c_str());
  printf("  flash  %s: %s\n", device.flashFile.c_str(),
         DescribeChipFile(machineDir / device.flashFile, FLASH_SIZE, false).c_str());
}

std::runtime_error CannotWrite(const std::filesystem::path& file, const char* reason) {
  return std::runtime_error(file.string() + ": cannot write: " + reason);
}

// The image replaces the file whole: written beside it and renamed over it,
// mode 0644 at most, never through a link, into a FIFO or over another
// user's file. A message says why not, from the refusal or the system's own
// account (a missing directory, no permission, a full disk).
void WriteWholeFile(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
  FileReplacement replacement = BeginReplacement(file.c_str(), NEW_FILE_MODE);
  if (!replacement.ok()) {
    throw CannotWrite(file, replacement.error().text().c_str());
  }
  size_t written = 0;
  // One write may take only part of the bytes: if 100 of 256 go out, the next round offers the
  // other 156 from offset 100. A call interrupted by a signal is simply repeated.
  while (written < bytes.size()) {
    ssize_t count = write(replacement.fd(), bytes.data() + written, bytes.size() - written);
    if (count < 0 && EINTR == errno) {
      continue;
    }
    // A count of 0 sets no errno, so it is reported as EIO; going on instead could loop forever.
    if (count <= 0) {
      throw CannotWrite(file, strerror(count < 0 ? errno : EIO));
    }
    written += static_cast<size_t>(count);
  }
  // Reached only with all bytes written, so a failed write never gets to the step that puts the
  // image in place.
  if (0 != replacement.Commit(replacement.fd())) {
    throw CannotWrite(file, replacement.error().text().c_str());
  }
}

}  // namespace

int InitCommand(const std::filesystem::path& machineDir) {
  // The check first, since the new machine renamed into place would replace an
  // empty directory; CreateDefaultMachine refuses one made by another program
  // in between.
  std::error_code error;
  if (std::filesystem::exists(machineDir, error) || !CreateDefaultMachine(machineDir)) {
    fprintf(stderr, "txpsim: %s already exists; it is left as it is\n", machineDir.c_str());
    return 1;
  }
  printf("Default machine written to %s\n", machineDir.c_str());
  return 0;
}

int ShowCommand(const std::filesystem::path& machineDir) {
  std::filesystem::path machineFile = machineDir / "machine.json";
  std::ifstream in(machineFile, std::ios::binary);
  if (!in) {
    throw std::runtime_error(machineFile.string() + ": cannot read");
  }
  std::ostringstream text;
  // An empty file sets the failbit of text but leaves its string empty, and the parser is then
  // given that empty string.
  text << in.rdbuf();
  MachineConfig machine = ParseMachineConfig(text.str(), machineFile.string());
  printf("Machine %s: PCI BIOS %s, %zu device%s\n", machineDir.c_str(),
         machine.pciBios ? "present" : "absent", machine.devices.size(),
         machine.devices.size() == 1 ? "" : "s");
  for (const DeviceConfig& device : machine.devices) {
    ShowDevice(device, machineDir);
  }
  return 0;
}

int MkromCommand(int generation, const std::string& version, const std::filesystem::path& file) {
  // Built in full before the file is touched, so an exception from here leaves an existing file as
  // it was.
  std::vector<uint8_t> image = BuildBiosImage(generation, version);
  WriteWholeFile(file, image);
  printf("BIOS image for generation %d, version %s, written to %s\n", generation, version.c_str(),
         file.c_str());
  return 0;
}

}  // namespace txpsim
