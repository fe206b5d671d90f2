// Flash fixtures: images made byte by byte, a simulated machine whose flash
// files hold them before it opens, and the flash cycles of what the driver did.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace txptest {

using FlashImage = std::vector<uint8_t>;  // 131,072 bytes, byte k at flash address k

constexpr uint32_t FLASH_IMAGE_SIZE = 0x20000;

// Varied bytes with no version marker and no NOVRAM defaults block in them.
FlashImage PatternImage(uint8_t seed);
// "$$NXVER", three filler bytes and the four version characters at offset.
void PutVersionMarker(FlashImage* image, uint32_t offset, std::string_view version);
// A BIOS as the tests use one: PatternImage(seed) with version's marker at offset.
FlashImage VersionedImage(uint8_t seed, uint32_t offset, std::string_view version);
// "TXP ", the layout version and a filler pattern, 256 bytes at offset.
void PutDefaultsBlock(FlashImage* image, uint32_t offset, uint16_t layoutVersion);

// Definition and value files of a three-field layout, for both generations:
// "TXP ", layout version 1 and one byte 0x5A.
void WriteSmallLayoutFiles();
// That layout's image as a BIOS's defaults block carries it: no serial number,
// second-chip mark or checksum.
std::vector<uint8_t> SmallLayoutBlock();
// image with SmallLayoutBlock() at offset, as an update patches it.
FlashImage WithSmallLayoutBlock(FlashImage image, uint32_t offset);

struct FlashAdapter {
  FlashAdapter(int generationNumber, uint8_t code, FlashImage flashCells = {},
               std::string faultsJson = "{}", std::vector<uint8_t> nvramCells = {})
      : generation(generationNumber),
        deviceCode(code),
        flash(std::move(flashCells)),
        faults(std::move(faultsJson)),
        nvram(std::move(nvramCells)) {}

  int generation;
  uint8_t deviceCode;
  FlashImage flash;            // empty: the chip file is made erased
  std::string faults;          // the device's "faults" object
  std::vector<uint8_t> nvram;  // empty: the chip file is made erased
  uint16_t savedRegister = 0;  // the power-on value of REG_SAVED
};

// Adapters at I/O bases 0x300, 0x400, ... in the order given.
class FlashMachine {
 public:
  explicit FlashMachine(const std::vector<FlashAdapter>& adapters,
                        TestMachine::Record record = TestMachine::Record::CALLS);
  bool opened() const { return machine_->opened(); }
  // Makes the adapter current as the run loop and the dispatcher's start do.
  void UseAdapter(int adapter) const;
  FlashImage Flash(int adapter = 0) const;
  std::vector<uint8_t> Nvram(int adapter = 0) const;
  // Every platform call so far.
  PlatformRecorder& recorder() const { return machine_->recorder(); }
  // Closes the platform; the record stays.
  void Close() { machine_->Close(); }

 private:
  std::filesystem::path dir_;
  std::vector<int> generations_;
  std::unique_ptr<TestMachine> machine_;
};

uint16_t AdapterIoBase(int adapter);

// What a /U or /F prints for the adapter at 0300 around a pass that programs
// and verifies: the two version lines, then verb ("Updating", "Programming")
// and the verification.
std::string VersionAndPassLines(const char* current, const char* next, const char* verb);

// The flash cycles among the calls, as "W aaaaa vv" (bank bit, latch and byte)
// and "R aaaaa vv", ignoring everything that is not a data-port access.
std::vector<std::string> FlashCycles(const std::vector<PlatformCall>& calls, uint16_t ioBase);

}  // namespace txptest
