#include "platform/sim/sim_machine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/sim/chip_file.h"
#include "platform/sim/default_machine.h"

namespace txpsim {
namespace {

constexpr size_t NVRAM_FILE_SIZE = 256;
constexpr uint8_t PCI_NO_BIOS = 0x81;
constexpr uint8_t PCI_DEVICE_NOT_FOUND = 0x86;
constexpr uint8_t PCI_BAD_REGISTER = 0x87;
constexpr uint16_t COMMAND_IO_DECODE = 0x0001;
constexpr uint16_t NO_DEVICE_WORD = 0xFFFF;

int OpenAndLock(const std::filesystem::path& machineFile) {
  int fd = open(machineFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw std::runtime_error(machineFile.string() + ": cannot open: " + strerror(errno));
  }
  // A second program on the same machine waits here until the first one ends.
  // The wait is cut short only by a signal that asks the program to stop.
  if (flock(fd, LOCK_EX) != 0) {
    std::string fault = EINTR == errno ? "interrupted while waiting for the machine lock"
                                       : std::string("cannot lock: ") + strerror(errno);
    close(fd);
    throw std::runtime_error(machineFile.string() + ": " + fault);
  }
  return fd;
}

std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) {
    throw std::runtime_error(path.string() + ": cannot read");
  }
  return text.str();
}

uint16_t ConfigWord(const DeviceConfig& device, uint16_t offset) {
  switch (offset) {
    case 0x00:
      return device.vendorId;
    case 0x02:
      return device.deviceId;
    case 0x04:
      return COMMAND_IO_DECODE;
    case 0x10:
      return device.bar0;
    case 0x2C:
      return device.subsystemVendorId;
    case 0x2E:
      return device.subsystemId;
    default:
      return 0;
  }
}

}  // namespace

std::unique_ptr<SimMachine> SimMachine::Open(const std::filesystem::path& machineDir) {
  std::error_code ignored;
  if (!std::filesystem::exists(machineDir, ignored)) {
    CreateDefaultMachine(machineDir);
  }
  std::filesystem::path machineFile = machineDir / "machine.json";
  if (!std::filesystem::is_regular_file(machineFile, ignored)) {
    throw std::runtime_error(machineDir.string() + ": holds no machine.json");
  }
  int lockFd = OpenAndLock(machineFile);
  try {
    MachineConfig config = ParseMachineConfig(ReadWholeFile(machineFile), machineFile.string());
    return std::unique_ptr<SimMachine>(new SimMachine(std::move(config), machineDir, lockFd));
  } catch (...) {
    close(lockFd);
    throw;
  }
}

SimMachine::SimMachine(MachineConfig config, const std::filesystem::path& machineDir, int lockFd)
    : config_(std::move(config)), lockFd_(lockFd) {
  for (const DeviceConfig& device : config_.devices) {
    if (device.powerCutAfter) {
      eventArmed_ = true;
      powerCutAt_ = std::min(powerCutAt_, *device.powerCutAfter);
    }
    if (device.interruptAfter && *device.interruptAfter < interruptAt_) {
      eventArmed_ = true;
      interruptAt_ = *device.interruptAfter;
      interruptSignal_ = device.interruptSignal;
    }
    if (!device.IsAdapter()) {
      continue;
    }
    ChipFile* nvram = chipFiles_
                          .emplace_back(std::make_unique<ChipFile>(machineDir / device.nvramFile,
                                                                   NVRAM_FILE_SIZE))
                          .get();
    ChipFile* flash =
        chipFiles_
            .emplace_back(std::make_unique<ChipFile>(machineDir / device.flashFile, FLASH_SIZE))
            .get();
    RegisterWindow* window =
        windows_
            .emplace_back(std::make_unique<RegisterWindow>(
                Eeprom93C56(nvram->cells().first<NVRAM_FILE_SIZE>(), device.eeprom),
                JedecFlash(flash->cells().first<FLASH_SIZE>(), device.flash), device.savedRegister))
            .get();
    windowByPage_[device.bar0 >> 8] = window;
  }
}

SimMachine::~SimMachine() {
  windows_.clear();
  chipFiles_.clear();
  close(lockFd_);
}

txp::PciFindAnswer SimMachine::FindDevice(uint16_t deviceId, uint16_t vendorId, uint16_t index) {
  if (!config_.pciBios) {
    return {true, PCI_NO_BIOS, 0, 0};
  }
  uint16_t seen = 0;
  for (const DeviceConfig& device : config_.devices) {
    if (device.vendorId != vendorId || device.deviceId != deviceId) {
      continue;
    }
    if (seen++ == index) {
      return {false, 0, device.bus, device.DeviceFunction()};
    }
  }
  return {true, PCI_DEVICE_NOT_FOUND, 0, 0};
}

const DeviceConfig* SimMachine::DeviceAt(uint8_t busNumber, uint8_t deviceFunction) const {
  for (const DeviceConfig& device : config_.devices) {
    if (device.bus == busNumber && device.DeviceFunction() == deviceFunction) {
      return &device;
    }
  }
  return nullptr;
}

txp::PciConfigAnswer SimMachine::ReadConfigWord(uint8_t busNumber, uint8_t deviceFunction,
                                                uint16_t offset) {
  if (!config_.pciBios) {
    return {true, PCI_NO_BIOS, NO_DEVICE_WORD};
  }
  if ((offset & 1) != 0) {
    return {true, PCI_BAD_REGISTER, NO_DEVICE_WORD};
  }
  const DeviceConfig* device = DeviceAt(busNumber, deviceFunction);
  if (device == nullptr) {
    return {false, 0, NO_DEVICE_WORD};
  }
  const auto& failing = device->configReadFail;
  if (std::find(failing.begin(), failing.end(), offset) != failing.end()) {
    return {true, PCI_BAD_REGISTER, NO_DEVICE_WORD};
  }
  auto statusOverride = device->configReadStatus.find(offset);
  uint8_t returnCode =
      statusOverride == device->configReadStatus.end() ? 0 : statusOverride->second;
  return {false, returnCode, ConfigWord(*device, offset)};
}

txp::PortAccess SimMachine::Ports() {
  if (eventArmed_) {
    return txp::PortAccess{
        this,
        [](void* self, uint16_t port) { return static_cast<SimMachine*>(self)->PortRead16(port); },
        [](void* self, uint16_t port, uint16_t value) {
          static_cast<SimMachine*>(self)->PortWrite16(port, value);
        }};
  }
  return txp::PortAccess{
      this,
      [](void* self, uint16_t port) { return static_cast<SimMachine*>(self)->ReadWindow(port); },
      [](void* self, uint16_t port, uint16_t value) {
        static_cast<SimMachine*>(self)->WriteWindow(port, value);
      }};
}

void SimMachine::CutPower(char kind, uint16_t port, uint16_t value) {
  if (beforePowerCut_ != nullptr) {
    beforePowerCut_(kind, port, value);
  }
  raise(SIGKILL);
  _exit(128 + SIGKILL);  // not reached: SIGKILL cannot be caught
}

void SimMachine::BeforeAccess() {
  if (accesses_ == powerCutAt_) {
    CutPower(0, 0, 0);  // power_cut_after 0: not even the first access happens
  }
  if (accesses_ == interruptAt_) {
    raise(interruptSignal_);
  }
}

void SimMachine::AfterAccess(char kind, uint16_t port, uint16_t value) {
  ++accesses_;
  if (accesses_ == powerCutAt_) {
    CutPower(kind, port, value);
  }
}

}  // namespace txpsim
