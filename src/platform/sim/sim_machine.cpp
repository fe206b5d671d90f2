#include "platform/sim/sim_machine.h"

#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/monotonic_clock.h"
#include "base/safe_open.h"
#include "base/stop_request.h"
#include "platform/sim/chip_file.h"
#include "platform/sim/default_machine.h"

namespace txpsim {
namespace {

constexpr size_t NVRAM_FILE_SIZE = 256;
constexpr uint16_t COMMAND_IO_DECODE = 0x0001;
constexpr uint16_t NO_DEVICE_WORD = 0xFFFF;
constexpr uint16_t IO_BASE_MASK = 0xFF00;
// A flash poll on a timed machine goes on for at least this long, times the
// scale: twice the longest sector erase a good chip may take (15 s).
constexpr double LONGEST_POLL_MILLISECONDS = 30000;

// The machine file may lie in a directory others can write to: it is read
// only as the machine owner's own regular file, never through a link.
int OpenAndLock(const std::filesystem::path& machineFile) {
  SafeFile opened = SafeOpen(machineFile.c_str(), OPEN_READ_BACK, NEW_FILE_MODE);
  if (!opened.ok()) {
    throw std::runtime_error(machineFile.string() + ": cannot open: " + opened.error().text());
  }
  int fd = opened.ReleaseFd();
  // Programs on the same machine share this lock, each then locking the
  // adapters it works on; one that holds it exclusively (to change the
  // machine) keeps them all waiting here. The wait is cut short only by a
  // signal that asks the program to stop.
  if (LockUnlessStopped(fd, LOCK_SH) != 0) {
    std::string fault = EINTR == errno ? "interrupted while waiting for the machine lock"
                                       : std::string("cannot lock: ") + strerror(errno);
    close(fd);
    throw std::runtime_error(machineFile.string() + ": " + fault);
  }
  return fd;
}

std::string IoAddressText(uint16_t bar0) {
  char text[8];
  snprintf(text, sizeof text, "%04X", bar0 & IO_BASE_MASK);
  return text;
}

// From the descriptor that holds the lock: what is read is the file checked.
std::string ReadWholeFile(int fd, const std::filesystem::path& path) {
  std::string text;
  char chunk[65536];
  ssize_t got = 0;
  while (0 < (got = read(fd, chunk, sizeof chunk)) || (got < 0 && EINTR == errno)) {
    text.append(chunk, static_cast<size_t>(got > 0 ? got : 0));
  }
  if (got < 0) {
    throw std::runtime_error(path.string() + ": cannot read");
  }
  return text;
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

std::unique_ptr<SimClock> MakeClock(MachineClock clock) {
  if (MachineClock::VIRTUAL == clock) {
    return std::make_unique<VirtualClock>();
  }
  return std::make_unique<WallClock>();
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
  // If parsing or the constructor throws, no SimMachine exists whose destructor would close the
  // lock, so it is closed here. Once built, the machine owns lockFd.
  try {
    MachineConfig config =
        ParseMachineConfig(ReadWholeFile(lockFd, machineFile), machineFile.string());
    return std::unique_ptr<SimMachine>(new SimMachine(std::move(config), machineDir, lockFd));
  } catch (...) {
    close(lockFd);
    throw;
  }
}

SimMachine::SimMachine(MachineConfig config, const std::filesystem::path& machineDir, int lockFd)
    : config_(std::move(config)), lockFd_(lockFd) {
  uint64_t powerCutAt = UINT64_MAX;
  uint64_t interruptAt = UINT64_MAX;
  int interruptSignal = SIGINT;
  bool eventSet = false;
  if (config_.timing) {
    accessNanosecondsByPage_.fill(config_.timing->portAccessNanoseconds);
    clock_ = MakeClock(config_.timing->clock);
  }
  for (const DeviceConfig& device : config_.devices) {
    if (device.powerCutAfter) {
      eventSet = true;
      powerCutAt = std::min(powerCutAt, *device.powerCutAfter);
    }
    if (device.interruptAfter && *device.interruptAfter < interruptAt) {
      eventSet = true;
      interruptAt = *device.interruptAfter;
      interruptSignal = device.interruptSignal;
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
    EepromSettings eeprom = device.eeprom;
    eeprom.clock = clock_.get();
    FlashSettings flashSettings = device.flash;
    flashSettings.clock = clock_.get();
    auto adapter = std::make_unique<Adapter>();
    adapter->window = std::make_unique<RegisterWindow>(
        Eeprom93C56(nvram->cells().first<NVRAM_FILE_SIZE>(), eeprom),
        JedecFlash(flash->cells().first<FLASH_SIZE>(), std::move(flashSettings)),
        device.savedRegister);
    adapter->lockFile = (machineDir / device.nvramFile).string();
    adapter->name = device.name + " (I/O address " + IoAddressText(device.bar0) + ")";
    if (device.vanishAfter) {
      vanishing_ = true;
      adapter->accessesBeforeVanishing = *device.vanishAfter;
    }
    uint16_t page = device.bar0 >> 8;
    adapterByPage_[page] = adapter.get();
    if (config_.timing) {
      accessNanosecondsByPage_[page] = device.portAccessNanoseconds;
    }
    adapters_.push_back(std::move(adapter));
  }
  if (eventSet) {
    events_ = std::make_unique<RunEvents>(powerCutAt, interruptAt, interruptSignal);
  }
  observed_ = eventSet || vanishing_ || config_.timing.has_value();
}

// The windows go before the chip files whose cells they use, and the machine lock is let go last.
SimMachine::~SimMachine() {
  adapters_.clear();
  chipFiles_.clear();
  close(lockFd_);
}

void SimMachine::SetBeforePowerCut(txp::PowerCutHook hook) {
  if (events_) {
    events_->SetBeforePowerCut(hook);
  }
}

// index counts only the devices that match both IDs, in configuration order: with matches at the
// first and third places of the list, index 1 gives the third device.
txp::PciFindAnswer SimMachine::FindDevice(uint16_t deviceId, uint16_t vendorId, uint16_t index) {
  if (!config_.pciBios) {
    return {true, txp::PCI_FUNCTION_NOT_SUPPORTED, 0, 0};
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
  return {true, txp::PCI_DEVICE_NOT_FOUND, 0, 0};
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
    return {true, txp::PCI_FUNCTION_NOT_SUPPORTED, NO_DEVICE_WORD};
  }
  // The offset is checked before the device, so an odd one such as 0x11 fails even where no device
  // sits.
  if ((offset & 1) != 0) {
    return {true, txp::PCI_BAD_REGISTER_NUMBER, NO_DEVICE_WORD};
  }
  const DeviceConfig* device = DeviceAt(busNumber, deviceFunction);
  if (device == nullptr) {
    return {false, 0, NO_DEVICE_WORD};
  }
  const auto& failing = device->configReadFail;
  if (std::find(failing.begin(), failing.end(), offset) != failing.end()) {
    return {true, txp::PCI_BAD_REGISTER_NUMBER, NO_DEVICE_WORD};
  }
  // An override changes only the return code: the error flag stays false and the device's word is
  // still given. An offset also listed in configReadFail fails before this.
  auto statusOverride = device->configReadStatus.find(offset);
  uint8_t returnCode =
      statusOverride == device->configReadStatus.end() ? 0 : statusOverride->second;
  return {false, returnCode, ConfigWord(*device, offset)};
}

txp::PortAccess SimMachine::Ports() {
  if (observed_) {
    return txp::PortAccess{this,
                           [](void* self, uint16_t port) {
                             return static_cast<SimMachine*>(self)->ObservedRead(port);
                           },
                           [](void* self, uint16_t port, uint16_t value) {
                             static_cast<SimMachine*>(self)->ObservedWrite(port, value);
                           }};
  }
  return txp::PortAccess{
      this,
      [](void* self, uint16_t port) { return static_cast<SimMachine*>(self)->ReadWindow(port); },
      [](void* self, uint16_t port, uint16_t value) {
        static_cast<SimMachine*>(self)->WriteWindow(port, value);
      }};
}

void SimMachine::BeforeAccess(uint16_t port) {
  if (events_) {
    events_->Before();
  }
  if (vanishing_) {
    CountTowardsVanishing(port >> 8);
  }
  if (config_.timing) {
    clock_->Spend(accessNanosecondsByPage_[port >> 8]);
  }
}

void SimMachine::Delay(uint32_t microseconds) {
  if (config_.timing) {
    clock_->Wait(static_cast<int64_t>(static_cast<double>(microseconds) *
                                      NANOSECONDS_PER_MICROSECOND * config_.timing->scale));
  }
}

// False means that the claim failed, now or earlier. A page with no adapter gives true, so true
// does not prove that anything answers there.
bool SimMachine::CheckAdapter(uint16_t ioBase) {
  uint16_t page = ioBase >> 8;
  Adapter* adapter = adapterByPage_[page];
  if (adapter == nullptr || windowByPage_[page] != nullptr) {
    return true;
  }
  return Claim(*adapter, page);
}

// A flash poll on an untimed machine is bounded by its read count alone, which
// the traces depend on; on a timed one, by the time a chip may take, as on a
// PC, on the machine's clock.
uint32_t SimMachine::PollStart() {
  if (!config_.timing) {
    return 0;
  }
  return ClockMilliseconds();
}

bool SimMachine::PollTimeLeft(uint32_t start) {
  if (!config_.timing) {
    return false;
  }
  return ClockMilliseconds() - start <= LONGEST_POLL_MILLISECONDS * config_.timing->scale;
}

// Wrapping, as MonotonicMilliseconds does.
uint32_t SimMachine::ClockMilliseconds() const {
  return static_cast<uint32_t>(clock_->Now() / NANOSECONDS_PER_MILLISECOND);
}

void SimMachine::CountTowardsVanishing(uint16_t page) {
  Adapter* adapter = adapterByPage_[page];
  if (adapter == nullptr || adapter->gone) {
    return;
  }
  // The limit is tested before counting: with a limit of 2, the first two accesses are counted and
  // the third, not yet carried out, removes the card. A limit of 0 removes it at the first access.
  // Accesses to an unclaimed or refused adapter count too.
  if (adapter->accesses == adapter->accessesBeforeVanishing) {
    adapter->gone = true;
    windowByPage_[page] = nullptr;
    return;
  }
  ++adapter->accesses;
}

bool SimMachine::Claim(Adapter& adapter, uint16_t page) {
  if (adapter.gone) {
    return true;  // nothing left to lock, and nothing answers
  }
  if (adapter.refused) {
    return false;
  }
  // A failed claim is remembered, so later accesses do not call Take again and the adapter stays
  // refused while the machine is open.
  if (!adapter.claim.Take(adapter.lockFile, adapter.name)) {
    adapter.refused = true;
    return false;
  }
  windowByPage_[page] = adapter.window.get();
  return true;
}

// The first access to an adapter claims it; one that cannot be claimed reads
// as a window nobody answers.
uint16_t SimMachine::ReadUnclaimed(uint16_t port) {
  uint16_t page = port >> 8;
  Adapter* adapter = adapterByPage_[page];
  // gone is tested before Claim because Claim returns true for a gone adapter without setting its
  // window, and the call below would then go through a null pointer.
  if (adapter == nullptr || adapter->gone || !Claim(*adapter, page)) {
    return UNMAPPED_PORT_WORD;
  }
  return windowByPage_[page]->Read(static_cast<uint8_t>(port & 0xFF));
}

void SimMachine::WriteUnclaimed(uint16_t port, uint16_t value) {
  uint16_t page = port >> 8;
  Adapter* adapter = adapterByPage_[page];
  if (adapter != nullptr && !adapter->gone && Claim(*adapter, page)) {
    windowByPage_[page]->Write(static_cast<uint8_t>(port & 0xFF), value);
  }
}

}  // namespace txpsim
