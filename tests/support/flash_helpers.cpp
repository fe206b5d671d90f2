/*
 * Sets up simulated adapters for flash tests and reads back what a run did to them. FlashMachine
 * writes each adapter's memory files, creates a TestMachine from a JSON description and then
 * points the program's globals at one adapter through UseAdapter. The adapter's index ties
 * everything together: its name, its files, its I/O base and its bus. The image helpers put
 * markers and blocks at offsets the caller chooses, and FlashCycles reduces recorded port calls to
 * flash accesses.
 */
#include "support/flash_helpers.h"

#include <algorithm>
#include <cstdio>

#include "adapter/registers.h"
#include "common/run_context.h"
#include "program_state.h"
#include "run_flags.h"

namespace txptest {
namespace {

constexpr uint16_t FIRST_IO_BASE = 0x300;
constexpr uint16_t IO_BASE_STEP = 0x100;
constexpr uint16_t BANK_BIT = 0x0002;  // of REG_NVRAM: flash address bit 16

std::string AdapterName(size_t adapter) { return "adapter" + std::to_string(adapter); }

// bar0 is the I/O base plus 1, as bit 0 of a PCI base address register marks I/O space: adapter 1
// at 0x400 gets "0x0401". The faults text is inserted as it stands, so it must be valid JSON
// itself.
std::string MachineJson(const std::vector<FlashAdapter>& adapters) {
  std::string json = R"({"format": 1, "devices": [)";
  for (size_t i = 0; i < adapters.size(); ++i) {
    char fields[200];
    snprintf(fields, sizeof fields,
             R"({"name": "%s", "generation": %d, "bar0": "0x%04X", "flash_device_code": "0x%02X", )"
             R"("saved_register": "0x%04X", )",
             AdapterName(i).c_str(), adapters[i].generation, AdapterIoBase(static_cast<int>(i)) + 1,
             adapters[i].deviceCode, adapters[i].savedRegister);
    json += (0 == i ? "" : ", ");
    json += fields + std::string(R"("faults": )") + adapters[i].faults + "}";
  }
  return json + "]}";
}

}  // namespace

uint16_t AdapterIoBase(int adapter) {
  return static_cast<uint16_t>(FIRST_IO_BASE + adapter * IO_BASE_STEP);
}

// The same seed gives the same image. The top byte of the state is used because the low bits of
// such a generator repeat quickly; seed 1 starts with 0x3C.
FlashImage PatternImage(uint8_t seed) {
  FlashImage image(FLASH_IMAGE_SIZE);
  uint32_t state = seed;
  for (uint8_t& byte : image) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(state >> 24);
    // Without '$' and 'T' in the filler, neither a "$$NXVER" marker nor a "TXP " signature can
    // turn up by chance.
    if ('$' == byte || 'T' == byte) {
      byte = 0x5A;
    }
  }
  return image;
}

// Version "2.05" writes the 14 bytes "$$NXVER-v-2.05" with no terminator; they must fit between
// offset and the image's end.
void PutVersionMarker(FlashImage* image, uint32_t offset, std::string_view version) {
  std::string text = std::string("$$NXVER") + "-v-" + std::string(version);
  std::copy(text.begin(), text.end(), image->begin() + offset);
}

FlashImage VersionedImage(uint8_t seed, uint32_t offset, std::string_view version) {
  FlashImage image = PatternImage(seed);
  PutVersionMarker(&image, offset, version);
  return image;
}

void PutDefaultsBlock(FlashImage* image, uint32_t offset, uint16_t layoutVersion) {
  // The filler wraps from 0xFF to 0x00 at i = 64, so all 256 values differ before the header
  // overwrites the first six.
  for (uint32_t i = 0; i < 256; ++i) {
    (*image)[offset + i] = static_cast<uint8_t>(0xC0 + i);
  }
  const char signature[] = "TXP ";
  // Copies four characters, leaving out the terminating null. The layout version follows low byte
  // first: 0x0102 is stored as 02 01.
  std::copy(signature, signature + 4, image->begin() + offset);
  (*image)[offset + 4] = static_cast<uint8_t>(layoutVersion);
  (*image)[offset + 5] = static_cast<uint8_t>(layoutVersion >> 8);
}

void WriteSmallLayoutFiles() {
  const char* definition =
      "; small layout\n"
      "Signature \"4\" = always TXP\n"
      "Layout Version - 65535 = 1\n"
      "Setting - 255 = one byte\n";
  const char* values =
      "Signature = \"TXP \"\n"
      "Layout Version = 1\n"
      "Setting = 90\n";
  for (const char* name : {"nvramfc.def", "nvram46.def"}) {
    WriteFile(name, definition);
  }
  for (const char* name : {"nvramfc.dat", "nvram46.dat"}) {
    WriteFile(name, values);
  }
}

// The block that WriteSmallLayoutFiles describes; change both together. The signature fills bytes
// 0 to 3, the version (up to 65535) bytes 4 and 5, the setting byte 6.
std::vector<uint8_t> SmallLayoutBlock() {
  std::vector<uint8_t> block(256, 0);
  block[0] = 'T';
  block[1] = 'X';
  block[2] = 'P';
  block[3] = ' ';
  block[4] = 1;
  block[6] = 90;
  return block;
}

FlashMachine::FlashMachine(const std::vector<FlashAdapter>& adapters, TestMachine::Record record)
    : dir_(std::filesystem::current_path() / "txpsim") {
  std::filesystem::create_directories(dir_);
  for (size_t i = 0; i < adapters.size(); ++i) {
    generations_.push_back(adapters[i].generation);
    if (!adapters[i].flash.empty()) {
      WriteBytes(dir_ / (AdapterName(i) + ".flash"), adapters[i].flash);
    }
    if (!adapters[i].nvram.empty()) {
      WriteBytes(dir_ / (AdapterName(i) + ".nvram"), adapters[i].nvram);
    }
  }
  machine_ = std::make_unique<TestMachine>(MachineJson(adapters), record);
  // Reads generations_[0], so the list must hold at least one adapter.
  UseAdapter(0);
}

// Each adapter sits alone on a bus of its own, the first on bus 1, as the
// simulator places a device whose machine file names no bus.
void FlashMachine::UseAdapter(int adapter) const {
  IoBase = AdapterIoBase(adapter);
  AdapterAddress = static_cast<uint16_t>(IoBase + REG_NVRAM);
  bool gen2 = 2 == generations_[static_cast<size_t>(adapter)];
  if (gen2) {
    RunFlags |= FLAG_GEN2;
  } else {
    // Cleared explicitly, or a switch from a generation-2 adapter to a generation-1 one would keep
    // the flag.
    RunFlags &= static_cast<uint16_t>(~FLAG_GEN2);
  }
  CurrentRun->adapter = StartingAdapterContext(
      AdapterRecord{static_cast<uint8_t>(adapter + 1), 0, IoBase, gen2 ? GENERATION_2 : GENERATION_1});
}

FlashImage FlashMachine::Flash(int adapter) const {
  return ReadBytes(dir_ / (AdapterName(static_cast<size_t>(adapter)) + ".flash"));
}

std::vector<uint8_t> FlashMachine::Nvram(int adapter) const {
  return ReadBytes(dir_ / (AdapterName(static_cast<size_t>(adapter)) + ".nvram"));
}

// Replays the register writes to know the address of each data access: with the bank bit set and
// 0005 latched, writing AA gives "W 10005 AA". Latch, bank and control start at 0, so the calls
// should include the writes that set them.
std::vector<std::string> FlashCycles(const std::vector<PlatformCall>& calls, uint16_t ioBase) {
  std::vector<std::string> cycles;
  uint16_t latch = 0;
  uint16_t bank = 0;
  uint16_t control = 0;
  for (const PlatformCall& call : calls) {
    if (('W' != call.kind && 'R' != call.kind) || call.port < ioBase ||
        call.port > ioBase + 0xFFu) {
      continue;
    }
    unsigned offset = call.port - ioBase;
    if ('W' == call.kind && REG_FLASH_ADDRESS == offset) {
      latch = static_cast<uint16_t>(call.value);
    } else if ('W' == call.kind && REG_NVRAM == offset) {
      bank = (call.value & BANK_BIT) != 0 ? 1 : 0;
    } else if ('W' == call.kind && REG_CONTROL == offset) {
      control = static_cast<uint16_t>(call.value);
    } else if (REG_FLASH_DATA == offset && CONTROL_FLASH_ACCESS == control) {
      char cycle[16];
      snprintf(cycle, sizeof cycle, "%c %05X %02X", call.kind, (bank << 16) | latch,
               call.value & 0xFF);
      cycles.push_back(cycle);
    }
  }
  return cycles;
}

// Works on its own copy of the image; the 256 bytes from offset on must lie inside it.
FlashImage WithSmallLayoutBlock(FlashImage image, uint32_t offset) {
  std::vector<uint8_t> block = SmallLayoutBlock();
  std::copy(block.begin(), block.end(), image.begin() + offset);
  return image;
}

// The address is fixed at 0300, so the text fits the first adapter only.
std::string VersionAndPassLines(const char* current, const char* next, const char* verb) {
  return std::string("\r\nCurrent version of flash BIOS at I/O Address 0300 is ") + current +
         "\r\n\nNew version of flash BIOS at address 0300 will be " + next + "\r\n\n\n" + verb +
         " flash at I/O Address 0300\nVerifying flash at I/O Address 0300\n"
         "Flash at I/O Address 0300 Verified Successfully\n";
}

}  // namespace txptest
